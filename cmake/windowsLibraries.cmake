# Dear ImGui and GLFW for the Windows build, made by scripts/windows-libraries.sh from Debian's
# source packages. Included by Viewer/CMakeLists.txt; defines kivo::imgui and kivo::glfw.
set(KIVO_WINDOWS_LIBRARIES ${PROJECT_SOURCE_DIR}/build/windows-libraries CACHE PATH
    "Folder of scripts/windows-libraries.sh with Dear ImGui and GLFW for Windows")
set(prefix ${KIVO_WINDOWS_LIBRARIES}/install)

if(NOT EXISTS ${prefix}/versions)
  message(STATUS "No Dear ImGui and GLFW for Windows in ${prefix} (scripts/windows-libraries.sh "
                 "makes them): the program is built without its window")
  return()
endif()

add_library(kivo::glfw STATIC IMPORTED)
set_target_properties(kivo::glfw PROPERTIES
  IMPORTED_LOCATION ${prefix}/lib/libglfw3.a
  INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include
  INTERFACE_LINK_LIBRARIES "opengl32;gdi32")

# As pkg-config gives libimgui on Linux: <imgui.h>, <backends/...> and <stb_image.h>. The GLFW
# back end inside needs GLFW, the input method code imm32.
add_library(kivo::imgui STATIC IMPORTED)
set_target_properties(kivo::imgui PROPERTIES
  IMPORTED_LOCATION ${prefix}/lib/libimgui.a
  INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include/imgui;${prefix}/include/stb"
  INTERFACE_LINK_LIBRARIES "kivo::glfw;imm32")
