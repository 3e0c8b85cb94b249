# Whole-processor cost per block for each edition (default parameters, responses loaded), and
# several processors of one edition played side by side on one thread beside one alone. The two
# editions cannot share one binary (each shared-code library holds its own framework copy), so the
# same sources are built once per edition.
if(ZELT_BUILD_PLUGINS AND TARGET Kelm AND TARGET Solvane)
    foreach(edition Kelm Solvane)
        string(TOLOWER ${edition} edition_lower)
        foreach(bench processor instances)
            zelt_add_benchmark(${edition_lower}_${bench}_bench
                SOURCES "${CMAKE_CURRENT_LIST_DIR}/${bench}_bench.cpp"
                LIBRARIES ${edition} zelt_room)
        endforeach()
    endforeach()
endif()
