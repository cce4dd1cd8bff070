kivo_add_test(serialPortList_test
  SOURCES serial/serialPortList_test.cpp
  LIBS jux_serial_internal)
kivo_add_test(serial_test
  SOURCES serial/serial_test.cpp serial/serialPortFolder_test.cpp serial/ptyPort.cpp
  LIBS jux_serial_internal)
