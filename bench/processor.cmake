# Whole-processor cost per block for each edition (default parameters, responses loaded). The
# two editions cannot share one binary (each shared-code library holds its own framework copy),
# so the same source is built once per edition.
if(ZELT_BUILD_PLUGINS AND TARGET Kelm AND TARGET Solvane)
    foreach(edition Kelm Solvane)
        string(TOLOWER ${edition} edition_lower)
        zelt_add_benchmark(${edition_lower}_processor_bench
            SOURCES "${CMAKE_CURRENT_LIST_DIR}/processor_bench.cpp"
            LIBRARIES ${edition} zelt_room)
    endforeach()
endif()
