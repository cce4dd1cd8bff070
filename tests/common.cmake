# Texts a Dear ImGui frame drew, read back from its draw data: for the headless tests and for
# the layout dump of the test build of the window.
find_package(PkgConfig REQUIRED)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
add_library(kivo_drawn_text STATIC common/drawnText.cpp)
target_link_libraries(kivo_drawn_text PUBLIC PkgConfig::IMGUI)
target_include_directories(kivo_drawn_text PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

# Headless Dear ImGui frames: the windows and the plot layer without a renderer.
add_library(kivo_headless STATIC common/headlessImGui.cpp)
target_link_libraries(kivo_headless PUBLIC kivo_ui PRIVATE kivo_drawn_text)
target_include_directories(kivo_headless PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/common)
