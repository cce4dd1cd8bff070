# The headless frame fixture lives with the tests.
if(TARGET kivo_headless)
  kivo_add_bench(bench_guiLoop
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/window/guiLoop_bench.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/common/allocationCounter.cpp
    LIBS kivo_headless)
endif()
