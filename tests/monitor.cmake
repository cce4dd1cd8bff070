# The resource monitor: the /proc and DRM fdinfo texts, the measuring rules and the thread.
kivo_add_test(test_monitor
  SOURCES
    monitor/linuxLoad_test.cpp
    monitor/resourceMonitor_test.cpp
  LIBS kivo_monitor)
