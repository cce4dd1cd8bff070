kivo_add_test(acquisition_unit_test
  SOURCES
    acquisition/blockRules_test.cpp
    acquisition/channelTime_test.cpp
    acquisition/textRules_test.cpp
    acquisition/threadPriority_test.cpp
  LIBS kivo_acq)

# End-to-end: the acquisition thread against the device emulator over a real pty.
kivo_add_test(acquisition_test
  SOURCES
    acquisition/acquisitionFixture.cpp
    acquisition/connectionLoss_test.cpp
    acquisition/cycle_test.cpp
    acquisition/faults_test.cpp
    acquisition/identification_test.cpp
    acquisition/information_test.cpp
    acquisition/keepingUp_test.cpp
    acquisition/reset_test.cpp
    acquisition/samples_test.cpp
    acquisition/slowDevice_test.cpp
    acquisition/timeline_test.cpp
    acquisition/update_test.cpp
  LIBS kivo_acq zav_emulator)
