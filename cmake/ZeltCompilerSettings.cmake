# Warnings and sanitizers for the project's own targets. JUCE's sources are compiled with
# JUCE's own flags; `zelt_warnings` is linked only by code we write.

add_library(zelt_warnings INTERFACE)
target_compile_options(zelt_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
    -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)

# Sanitizers apply to everything, JUCE included, so that instrumented and plain code never mix.
if(ZELT_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(ZELT_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT ZELT_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ZELT_SANITIZE must be empty, 'address' or 'thread'")
endif()

# For the sources whose portable and vector forms promise the same bits (the FFT, the convolver
# kernels and the code that inlines them), and for the tests that hold them to it. GCC fuses a
# multiply and an add into one FMA whenever the target has it (an FMA-capable -march): one rounding
# instead of two, in one form but not in the other. -ffp-contract=off stops that for ordinary
# arithmetic; GCC 12 still fuses an addsub of products into vfmaddsub, so x86 builds also leave FMA
# out of these sources.
set(ZELT_BIT_EXACT_OPTIONS -ffp-contract=off)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64|i[3-6]86")
    list(APPEND ZELT_BIT_EXACT_OPTIONS -mno-fma)
endif()
