kivo_add_test(acquisition_unit_test
  SOURCES
    acquisition/blockRulesTest.cpp
    acquisition/textRulesTest.cpp
    acquisition/threadPriorityTest.cpp
  LIBS kivo_acq)

# End-to-end: the acquisition thread against the device emulator over a real pty.
kivo_add_test(acquisition_test
  SOURCES
    acquisition/acquisitionFixture.cpp
    acquisition/connectionLossTest.cpp
    acquisition/cycleTest.cpp
    acquisition/faultsTest.cpp
    acquisition/identificationTest.cpp
    acquisition/informationTest.cpp
    acquisition/resetTest.cpp
    acquisition/samplesTest.cpp
    acquisition/timelineTest.cpp
    acquisition/updateTest.cpp
  LIBS kivo_acq zav_emulator)
