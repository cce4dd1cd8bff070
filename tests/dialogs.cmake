# File dialogs (zenity stand-in first on PATH; no display needed) and the binary input file.
kivo_add_test(dialog_tests
  SOURCES
    dialogs/fileDialogRules_test.cpp
    dialogs/zenityArguments_test.cpp
    dialogs/zenityRun_test.cpp
    dialogs/inputFileBinary_test.cpp
  LIBS jux_util_internal)

# The application's folder paths and dialogs as the settings window calls them.
kivo_add_test(viewer_dialog_tests
  SOURCES dialogs/viewerDialogs_test.cpp
  LIBS kivo_ui)

# Prints get_executable_path(), run from folders of chosen path lengths.
add_executable(kivo_print_exe_path dialogs/printExecutablePath.cpp)
target_link_libraries(kivo_print_exe_path PRIVATE kivo_dialogs)

# Folder paths: the executable's folder from folders of many path lengths, the desktop.
kivo_add_test(folder_paths_test
  SOURCES dialogs/folderPaths_test.cpp
  LIBS kivo_dialogs kivo_child_process)
target_compile_definitions(folder_paths_test PRIVATE
  KIVO_PRINT_EXECUTABLE_PATH="$<TARGET_FILE:kivo_print_exe_path>")
add_dependencies(folder_paths_test kivo_print_exe_path)
