# The open editor's idle cost per edition: message-thread CPU time per second and window paints
# per second, with nothing moving and with an engine computing. Needs an X server (the benchmark
# script runs it under tools/with-display.sh) and the GUI test libraries.
if(ZELT_BUILD_TESTS AND TARGET zelt_gui_test_binaural AND TARGET zelt_gui_test_ambisonic)
    foreach(edition binaural ambisonic)
        zelt_add_benchmark(${edition}_editor_idle_bench
            SOURCES "${CMAKE_CURRENT_LIST_DIR}/editor_idle_bench.cpp"
            LIBRARIES zelt_gui_test_${edition})
    endforeach()
endif()
