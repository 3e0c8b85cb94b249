#include "dsp/ComplexFloat.h"
#include "dsp/SplitRadixFftPaths.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Every routine in the header below is compiled for AVX2 with fused multiply-add off: a fused
// product would round differently from the baseline path. Its vectors are eight floats wide, the
// baseline's four.
#pragma GCC push_options
#pragma GCC target("avx2,no-fma")
#define SPLIT_RADIX_FFT_AVX2
#include "dsp/SplitRadixFftRoutines.h"

namespace SplitRadixFft::detail
{
void forwardAvx2(ComplexFloat* data, int size) noexcept
{
    routines::forwardAnySize(data, size);
}

void inverseAvx2(ComplexFloat* data, int size) noexcept
{
    routines::inverseAnySize(data, size);
}
} // namespace SplitRadixFft::detail
#pragma GCC pop_options

namespace SplitRadixFft::detail
{
bool avx2Available() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
} // namespace SplitRadixFft::detail
#else
namespace SplitRadixFft::detail
{
bool avx2Available() noexcept
{
    return false;
}
void forwardAvx2(ComplexFloat* data, int size) noexcept
{
    forwardPortable(data, size);
}
void inverseAvx2(ComplexFloat* data, int size) noexcept
{
    inversePortable(data, size);
}
} // namespace SplitRadixFft::detail
#endif
