# Device link.
kivo_add_test(link_unit
  SOURCES link/firmwareImage_test.cpp link/decode_test.cpp
  LIBS kivo_link)

# Against the device emulator over a real pty.
if(TARGET zav_emulator)
  kivo_add_test(link_device
    SOURCES link/deviceLink_test.cpp link/sampleBlocks_test.cpp link/bootloader_test.cpp
    LIBS kivo_link zav_emulator)

endif()
