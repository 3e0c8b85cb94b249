# Our partitioned convolver beside juce::dsp::Convolution (JUCE's own FFT, and FFTW through JUCE)
# and zita-convolver. Two executables, because the two JUCE runtimes define the same symbols.

zelt_add_juce_runtime(zelt_juce_fftw_runtime
    MODULES juce_core juce_events juce_audio_basics juce_audio_formats juce_dsp
    DEFINITIONS JUCE_DSP_USE_SHARED_FFTW=1)

find_library(ZELT_ZITA_CONVOLVER zita-convolver REQUIRED)
find_package(Threads REQUIRED)

add_library(zelt_convolver_bench_common STATIC
    convolver/BenchSignals.cpp
    convolver/ConvolverHarness.cpp
    convolver/OursConvolver.cpp)
target_include_directories(zelt_convolver_bench_common PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(zelt_convolver_bench_common PUBLIC zelt_dsp benchmark::benchmark PRIVATE zelt_warnings)

zelt_add_benchmark(convolver_bench
    SOURCES convolver_bench.cpp convolver/JucePeer.cpp convolver/ZitaPeer.cpp
    LIBRARIES zelt_convolver_bench_common zelt_juce_room_runtime "${ZELT_ZITA_CONVOLVER}" Threads::Threads)

zelt_add_benchmark(convolver_juce_fftw_bench
    SOURCES convolver_bench.cpp convolver/JucePeer.cpp
    LIBRARIES zelt_convolver_bench_common zelt_juce_fftw_runtime ${CMAKE_DL_LIBS})
target_compile_definitions(convolver_juce_fftw_bench PRIVATE CONVOLVER_BENCH_JUCE_FFTW=1)
