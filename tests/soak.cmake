# Soak: the acquisition at the top rate against the emulator executable with gaps, invalid
# samples, refused blocks and error headers, beside a recording, exports and plot views; every
# sample checked at the end. "soak" runs for KIVO_SOAK_SECONDS (60 by default) with the suite;
# "soak_hour" runs for an hour and only when asked for: ctest -C Soak -R soak_hour.
if(TARGET zav-emulator)
  add_executable(soak_test soak/csvCheck.cpp soak/soak_test.cpp)
  target_link_libraries(soak_test PRIVATE kivo_acq zav_emulator kivo_child_process GTest::gtest
                        GTest::gtest_main Threads::Threads)
  target_include_directories(soak_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(soak_test PRIVATE ZAV_EMULATOR="$<TARGET_FILE:zav-emulator>")
  add_dependencies(soak_test zav-emulator)
  # The emulator and the program's threads need a tenth of a core each; a test running beside
  # it may slow the acquisition down, which the soak allows for (lagging is not losing).
  add_test(NAME soak COMMAND soak_test)
  set_tests_properties(soak PROPERTIES LABELS soak TIMEOUT 900)
  add_test(NAME soak_hour COMMAND soak_test CONFIGURATIONS Soak)
  set_tests_properties(soak_hour PROPERTIES LABELS soak TIMEOUT 7200 PROCESSORS 2
                                            ENVIRONMENT KIVO_SOAK_SECONDS=3600)
endif()
