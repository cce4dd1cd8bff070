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
