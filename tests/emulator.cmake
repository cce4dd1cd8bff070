# The device emulator's own tests: its framing, settings and link, seen from a plain POSIX client.
kivo_add_test(emulator_test
  SOURCES
    emulator/ptyClient.cpp
    emulator/blockFramingTest.cpp
    emulator/deviceBehaviourTest.cpp
  LIBS zav_emulator)
# The demo signal's ranges are read from the generator itself.
target_include_directories(emulator_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/emulator/src)
