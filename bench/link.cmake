# Decoding of binary sample blocks.
kivo_add_bench(link_bench
  SOURCES link_bench.cpp link_allocationCounter.cpp
  LIBS kivo_link)
