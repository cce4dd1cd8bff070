# The device emulator's own tests: its framing, settings and link, seen from a plain POSIX client;
# its scheduling and stall log also through the executable.
kivo_add_test(emulator_test
  SOURCES
    emulator/ptyClient.cpp
    emulator/blockFraming_test.cpp
    emulator/deviceBehaviour_test.cpp
    emulator/scheduling_test.cpp
  LIBS zav_emulator kivo_child_process)
target_compile_definitions(emulator_test PRIVATE ZAV_EMULATOR="$<TARGET_FILE:zav-emulator>")
add_dependencies(emulator_test zav-emulator)
# The demo signal's ranges are read from the generator itself.
target_include_directories(emulator_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/emulator/src)
