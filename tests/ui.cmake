# Headless Dear ImGui frames: the windows and the plot layer without a renderer.
add_library(kivo_headless STATIC ui/headlessImGui.cpp)
target_link_libraries(kivo_headless PUBLIC kivo_ui PRIVATE kivo_drawn_text)
target_include_directories(kivo_headless PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/ui)

kivo_add_test(test_plot
  SOURCES
    ui/plot_test.cpp
    ui/plotTicks_test.cpp
  LIBS kivo_headless kivo_drawn_text)

kivo_add_test(test_windows
  SOURCES
    ui/deviceInfoWindow_test.cpp
    ui/plotWindows_test.cpp
    ui/recordingFolderText_test.cpp
    ui/settingsWindow_test.cpp
    ui/theme_test.cpp
    ui/topRow_test.cpp
  LIBS kivo_headless)

kivo_add_test(test_loadDisplay
  SOURCES ui/loadDisplay_test.cpp
  LIBS kivo_headless)

# The settings window's controls against the device emulator over a real pty.
kivo_add_test(test_settingsControls
  SOURCES ui/settingsControls_test.cpp
  LIBS kivo_headless zav_emulator)
