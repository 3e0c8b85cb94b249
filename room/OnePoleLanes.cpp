#include "room/OnePoleLanes.h"

#include <initializer_list>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace
{
void scalarLanes(const float* const* inputs, float* const* outputs, const float* coefficients, float* state,
                 int begin, int length) noexcept
{
    for (int i = begin; i < length; ++i)
        for (int lane = 0; lane < onePoleLaneCount; ++lane)
        {
            const float d = coefficients[lane];
            state[lane] = d * state[lane] + (1.0f - d) * inputs[lane][i];
            outputs[lane][i] = state[lane];
        }
}
} // namespace

void onePoleLowPassLanes(const float* const* inputs, float* const* outputs, const float* coefficients,
                         int length) noexcept
{
    // The state starts at 0, so the first step d * 0 + (1 - d) x[0] gives (1 - d) x[0].
    float state[onePoleLaneCount] = {};
    int i = 0;

#if defined(__SSE2__)
    // Groups of four lanes, one vector each; the groups' chains are independent, so they overlap.
    constexpr int groups = onePoleLaneCount / 4;
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 d[groups];
    __m128 gain[groups];
    __m128 y[groups];
    for (int g = 0; g < groups; ++g)
    {
        d[g] = _mm_loadu_ps(coefficients + 4 * g);
        gain[g] = _mm_sub_ps(one, d[g]);
        y[g] = _mm_setzero_ps();
    }

    // Blocks of four taps: transpose to one vector per tap across a group's lanes, step its chain
    // tap by tap, transpose back.
    for (; i + 4 <= length; i += 4)
    {
        for (int g = 0; g < groups; ++g)
        {
            const float* const* in = inputs + 4 * g;
            float* const* out = outputs + 4 * g;
            __m128 t0 = _mm_loadu_ps(in[0] + i), t1 = _mm_loadu_ps(in[1] + i);
            __m128 t2 = _mm_loadu_ps(in[2] + i), t3 = _mm_loadu_ps(in[3] + i);
            _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
            for (__m128* tap : {&t0, &t1, &t2, &t3})
            {
                y[g] = _mm_add_ps(_mm_mul_ps(d[g], y[g]), _mm_mul_ps(gain[g], *tap));
                *tap = y[g];
            }
            _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
            _mm_storeu_ps(out[0] + i, t0);
            _mm_storeu_ps(out[1] + i, t1);
            _mm_storeu_ps(out[2] + i, t2);
            _mm_storeu_ps(out[3] + i, t3);
        }
    }
    for (int g = 0; g < groups; ++g)
        _mm_storeu_ps(state + 4 * g, y[g]);
#endif

    scalarLanes(inputs, outputs, coefficients, state, i, length);
}
