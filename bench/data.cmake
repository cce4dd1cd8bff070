kivo_add_bench(bench_sampleStream
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/data/sampleStream_bench.cpp
  LIBS kivo_data)
