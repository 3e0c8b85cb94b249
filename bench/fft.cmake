# SplitRadixFft beside single-precision FFTW (Debian's libfftw3-dev), with and without FFTW's SIMD.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZELT_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
zelt_add_benchmark(fft_bench
    SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/fft_bench.cpp"
    LIBRARIES zelt_dsp PkgConfig::ZELT_FFTW3F)
