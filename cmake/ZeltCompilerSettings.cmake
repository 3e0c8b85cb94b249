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
