# JUCE as the project uses it.
#
# JUCE modules are source modules: every target that links one compiles its sources. To compile
# them as few times as possible, our own libraries (room/, plugin/) see JUCE through headers only
# (`zelt_juce_headers`), and each final binary gets the module code exactly once: the plug-in
# targets compile it themselves (juce_add_plugin), tests and benchmarks link a runtime library
# made by `zelt_add_juce_runtime`. Every JUCE translation unit shares `zelt_juce_settings`, so all
# of them see the same configuration.

find_package(JUCE 7.0.5 CONFIG REQUIRED)

add_library(zelt_juce_settings INTERFACE)
target_compile_definitions(zelt_juce_settings INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)

# The standard definitions JUCE gives every module target, for code that only includes headers.
add_library(zelt_juce_headers INTERFACE)
target_include_directories(zelt_juce_headers SYSTEM INTERFACE "${JUCE_MODULES_DIR}")
target_compile_definitions(zelt_juce_headers INTERFACE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    "$<IF:$<CONFIG:Debug>,DEBUG=1;_DEBUG=1,NDEBUG=1;_NDEBUG=1>"
    LINUX=1
    JUCE_MODULE_AVAILABLE_juce_core=1
    JUCE_MODULE_AVAILABLE_juce_events=1
    JUCE_MODULE_AVAILABLE_juce_audio_basics=1
    JUCE_MODULE_AVAILABLE_juce_audio_formats=1
    JUCE_MODULE_AVAILABLE_juce_dsp=1)
target_link_libraries(zelt_juce_headers INTERFACE zelt_juce_settings)

# zelt_add_juce_runtime(<name> MODULES <juce modules...> [DEFINITIONS <defs...>])
# A static library holding the compiled code of the given modules, for tests and benchmarks.
function(zelt_add_juce_runtime name)
    cmake_parse_arguments(ARG "" "" "MODULES;DEFINITIONS" ${ARGN})
    add_library(${name} STATIC)
    set(module_targets)
    foreach(module IN LISTS ARG_MODULES)
        list(APPEND module_targets juce::${module})
    endforeach()
    target_link_libraries(${name}
        PRIVATE ${module_targets} juce::juce_recommended_config_flags
        PUBLIC zelt_juce_headers)
    target_compile_definitions(${name} PUBLIC JUCE_STANDALONE_APPLICATION=1 ${ARG_DEFINITIONS})
    # Re-export what the modules' interface targets would have given a direct consumer,
    # without their sources.
    target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} INTERFACE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
endfunction()

# The JUCE code the room engine needs, compiled once for all room tests and benchmarks.
zelt_add_juce_runtime(zelt_juce_room_runtime
    MODULES juce_core juce_events juce_audio_basics juce_audio_formats juce_dsp)
