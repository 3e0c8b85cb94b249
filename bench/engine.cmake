# The room engine: latency of a change, audio-thread cost per block, and the audio thread's wait
# on the spin lock while a new response is loaded.
zelt_add_benchmark(engine_bench
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp"
    LIBRARIES zelt_room zelt_juce_room_runtime)
