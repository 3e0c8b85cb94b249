# Image-source calculator: images per second per thread for every mode and reverb type, and the
# whole default room on one thread.
zelt_add_benchmark(calculator_bench
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/calculator_bench.cpp"
    LIBRARIES zelt_room zelt_juce_room_runtime)
