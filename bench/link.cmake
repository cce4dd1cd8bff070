# Decoding of binary sample blocks.
kivo_add_bench(link_bench
  SOURCES link/link_bench.cpp common/allocationCounter.cpp
  LIBS kivo_link)
