# Device link.
kivo_add_test(link_unit
  SOURCES link/firmwareImageTest.cpp link/decodeTest.cpp
  LIBS kivo_link)

# Against the device emulator over a real pty.
if(TARGET zav_emulator)
  kivo_add_test(link_device
    SOURCES link/deviceLinkTest.cpp link/sampleBlocksTest.cpp link/bootloaderTest.cpp
    LIBS kivo_link zav_emulator)

endif()
