kivo_add_test(util_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/util/string_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/util/pack_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/util/filesystem_test.cpp
  LIBS jux_util)
