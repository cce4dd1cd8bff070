kivo_add_bench(bench_record
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/record/export_bench.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/record/record_bench.cpp
  LIBS kivo_record)
