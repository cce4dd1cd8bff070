# Device link and command-line mode.
kivo_add_test(link_unit
  SOURCES link/firmwareImageTest.cpp link/decodeTest.cpp
  LIBS kivo_link)
