# Command-line mode.
if(TARGET zav_emulator)
  # End to end: the KIVO executable as a subprocess; in-process runs of the mode as well.
  kivo_add_test(app_cli
    SOURCES app/commandLine_test.cpp
    LIBS kivo_app zav_emulator)
  target_compile_definitions(app_cli PRIVATE KIVO_EXE="$<TARGET_FILE:KIVO>")
  add_dependencies(app_cli KIVO)
endif()
