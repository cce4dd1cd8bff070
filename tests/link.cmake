# Device link and command-line mode.
kivo_add_test(link_unit
  SOURCES link/firmwareImageTest.cpp link/decodeTest.cpp
  LIBS kivo_link)

# Against the device emulator over a real pty.
if(TARGET zav_emulator)
  kivo_add_test(link_device
    SOURCES link/deviceLinkTest.cpp link/sampleBlocksTest.cpp link/bootloaderTest.cpp
    LIBS kivo_link zav_emulator)

  # End to end: the KIVO executable as a subprocess; in-process runs of the mode as well.
  kivo_add_test(link_cli
    SOURCES link/commandLineTest.cpp
    LIBS kivo_app zav_emulator)
  target_compile_definitions(link_cli PRIVATE KIVO_EXE="$<TARGET_FILE:KIVO>")
  add_dependencies(link_cli KIVO)
endif()
