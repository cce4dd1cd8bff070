# The acquisition's CPU share against the emulator executable in a process of its own: a plain
# program (no Google Benchmark loop), since it measures a whole process over a time.
add_executable(bench_acquisitionCpu ${CMAKE_CURRENT_SOURCE_DIR}/acquisition/acquisition_cpu.cpp
                                    ${CMAKE_CURRENT_SOURCE_DIR}/acquisition/bareRoundTrips.cpp)
target_link_libraries(bench_acquisitionCpu PRIVATE kivo_acq Threads::Threads)
target_compile_definitions(bench_acquisitionCpu
  PRIVATE KIVO_EMULATOR_PATH="$<TARGET_FILE:zav-emulator>")
add_dependencies(bench_acquisitionCpu zav-emulator)
