kivo_add_test(test_sampleStream
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/data/sampleStream_test.cpp
  LIBS kivo_data)
kivo_add_test(test_session
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/data/session_test.cpp
  LIBS kivo_data)
kivo_add_test(test_deviceState
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/data/deviceState_test.cpp
  LIBS kivo_data)
kivo_add_test(test_windowsDeviceNames
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/data/windowsDeviceNames_test.cpp
  LIBS kivo_data)
kivo_add_test(test_utf8Sequence
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/data/utf8Sequence_test.cpp
  LIBS kivo_data)
