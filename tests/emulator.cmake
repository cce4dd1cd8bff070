# The device emulator's own tests: its framing, settings and link, seen from a plain POSIX client.
kivo_add_test(emulator_test
  SOURCES
    emulator/ptyClient.cpp
    emulator/blockFramingTest.cpp
    emulator/deviceBehaviourTest.cpp
  LIBS zav_emulator)
