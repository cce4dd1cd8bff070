kivo_add_test(test_record
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/record/csvCells_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/record/header_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/record/recorder_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/record/dataSaver_test.cpp
  LIBS kivo_record)
