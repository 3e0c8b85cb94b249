# Several processors of one edition played side by side on one thread, beside one alone; built once
# per edition for the same reason as the processor benchmark.
if(ZELT_BUILD_PLUGINS AND TARGET Kelm AND TARGET Solvane)
    foreach(edition Kelm Solvane)
        string(TOLOWER ${edition} edition_lower)
        zelt_add_benchmark(${edition_lower}_instances_bench
            SOURCES "${CMAKE_CURRENT_LIST_DIR}/instances_bench.cpp"
            LIBRARIES ${edition} zelt_room)
    endforeach()
endif()
