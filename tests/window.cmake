# The window: the icon reader and the real window under Xvfb.
add_library(kivo_child_process STATIC window/childProcess.cpp)
target_include_directories(kivo_child_process PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/window)

kivo_add_test(window_unit
  SOURCES
    window/framePacer_test.cpp
    window/icoFile_test.cpp
    window/windowIcon_test.cpp
    window/workArea_test.cpp
  LIBS kivo_window)
target_compile_definitions(window_unit PRIVATE
  KIVO_ICON_FILE="${PROJECT_SOURCE_DIR}/Viewer/resources/Icon.ico")

# The real window under Xvfb. The Xlib helper sends the close request no other tool sends.
find_package(X11 REQUIRED)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
add_executable(kivo_close_window window/closeWindow.cpp)
target_link_libraries(kivo_close_window PRIVATE X11::X11)

# The program's window with test hooks: connect before the first frame, layout dumps with the
# drawn texts.
add_executable(KIVO_probe window/windowProbe.cpp)
target_link_libraries(KIVO_probe PRIVATE kivo_window kivo_drawn_text)

if(TARGET zav-emulator)
  kivo_add_test(window_smoke
    SOURCES
      window/screenshot.cpp
      window/windowFixture.cpp
      window/xvfbDisplay.cpp
      window/windowSmoke_test.cpp
    LIBS kivo_child_process PkgConfig::STB
    RESOURCE_LOCK xvfb)
  target_compile_definitions(window_smoke PRIVATE
    KIVO_EXE="$<TARGET_FILE:KIVO>"
    KIVO_PROBE="$<TARGET_FILE:KIVO_probe>"
    KIVO_RESOURCES="${PROJECT_SOURCE_DIR}/Viewer/resources"
    KIVO_CLOSE_WINDOW="$<TARGET_FILE:kivo_close_window>"
    ZAV_EMULATOR="$<TARGET_FILE:zav-emulator>"
    KIVO_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/test-artifacts")
  add_dependencies(window_smoke KIVO KIVO_probe kivo_close_window zav-emulator)
endif()

# The Performance window at 2560 x 1440 under Xvfb. Tests that start an Xvfb server of their
# own hold the lock "xvfb", so no two servers start and stop at the same time.
add_executable(window_performance
  window/screenshot.cpp
  window/xvfbDisplay.cpp
  window/performanceWindow_test.cpp)
target_link_libraries(window_performance PRIVATE kivo_child_process PkgConfig::STB GTest::gtest
                      GTest::gtest_main Threads::Threads)
target_include_directories(window_performance PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(window_performance PRIVATE
  KIVO_PROBE="$<TARGET_FILE:KIVO_probe>"
  KIVO_RESOURCES="${PROJECT_SOURCE_DIR}/Viewer/resources"
  KIVO_CLOSE_WINDOW="$<TARGET_FILE:kivo_close_window>"
  KIVO_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/test-artifacts")
add_dependencies(window_performance KIVO_probe kivo_close_window)
gtest_discover_tests(window_performance DISCOVERY_TIMEOUT 30
                     PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb)

# Tests that drive the probe's window with clicks and keys against the emulator in the test's
# own process.
function(kivo_add_driven_window_test name)
  kivo_add_test(${name}
    SOURCES
      window/drivenWindow.cpp
      window/screenshot.cpp
      window/windowFixture.cpp
      window/xvfbDisplay.cpp
      ${ARGN}
    LIBS kivo_child_process zav_emulator PkgConfig::STB
    RESOURCE_LOCK xvfb)
  target_compile_definitions(${name} PRIVATE
    KIVO_PROBE="$<TARGET_FILE:KIVO_probe>"
    KIVO_RESOURCES="${PROJECT_SOURCE_DIR}/Viewer/resources"
    KIVO_CLOSE_WINDOW="$<TARGET_FILE:kivo_close_window>"
    KIVO_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/test-artifacts")
  add_dependencies(${name} KIVO_probe kivo_close_window)
endfunction()

# Connect, power mode, recording, export, disconnect and close, clicked through the real window
# against the emulator, with a zenity stand-in answering the dialogs.
kivo_add_driven_window_test(window_endToEnd window/endToEndChecks.cpp window/endToEnd_test.cpp)

# The plots at the top rate: zoomed out they are a band, at the default span spikes reach
# their tips.
kivo_add_driven_window_test(window_plotLines window/plotLines_test.cpp)

# The windows in headless Dear ImGui frames.
kivo_add_test(test_windows
  SOURCES
    window/deviceInfoWindow_test.cpp
    window/plotWindows_test.cpp
    window/recordingFolderText_test.cpp
    window/settingsWindow_test.cpp
    window/theme_test.cpp
    window/topRow_test.cpp
    window/windowPlacement_test.cpp
  LIBS kivo_headless kivo_drawn_text)

kivo_add_test(test_loadDisplay
  SOURCES window/loadDisplay_test.cpp
  LIBS kivo_headless)

# The settings window's controls against the device emulator over a real pty.
kivo_add_test(test_settingsControls
  SOURCES window/settingsControls_test.cpp
  LIBS kivo_headless zav_emulator)
