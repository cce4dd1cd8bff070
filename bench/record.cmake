kivo_add_bench(bench_record
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/export_bench.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/record_bench.cpp
  LIBS kivo_record)
