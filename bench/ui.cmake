# The headless frame fixture lives with the tests.
if(TARGET kivo_headless)
  kivo_add_bench(bench_guiLoop
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/guiLoop_bench.cpp
    LIBS kivo_headless)
endif()
