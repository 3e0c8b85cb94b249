# Paint cost of the editor's controls at their sizes in the opening window, with the share of one
# core that the repainting timers cost. Built from the GUI test library (the binaural edition's
# editor sources against the framework's GUI runtime), so it needs the tests.
if(ZELT_BUILD_TESTS AND TARGET zelt_gui_test_binaural)
    zelt_add_benchmark(gui_paint_bench
        SOURCES "${CMAKE_CURRENT_LIST_DIR}/gui_paint_bench.cpp"
        LIBRARIES zelt_gui_test_binaural)
endif()
