# The headless frame fixture lives with the tests.
if(TARGET kivo_headless)
  kivo_add_bench(bench_guiLoop
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/guiLoop_bench.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/link_allocationCounter.cpp
    LIBS kivo_headless)
endif()
