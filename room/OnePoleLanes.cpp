#include "room/OnePoleLanes.h"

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
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 dLow = _mm_loadu_ps(coefficients);
    const __m128 dHigh = _mm_loadu_ps(coefficients + 4);
    const __m128 gainLow = _mm_sub_ps(one, dLow);
    const __m128 gainHigh = _mm_sub_ps(one, dHigh);
    __m128 yLow = _mm_setzero_ps();
    __m128 yHigh = _mm_setzero_ps();

    // Blocks of four taps: transpose to one vector per tap across lanes, step the two chains
    // (lanes 0-3 and 4-7) tap by tap, transpose back.
    for (; i + 4 <= length; i += 4)
    {
        __m128 a0 = _mm_loadu_ps(inputs[0] + i), a1 = _mm_loadu_ps(inputs[1] + i);
        __m128 a2 = _mm_loadu_ps(inputs[2] + i), a3 = _mm_loadu_ps(inputs[3] + i);
        __m128 b0 = _mm_loadu_ps(inputs[4] + i), b1 = _mm_loadu_ps(inputs[5] + i);
        __m128 b2 = _mm_loadu_ps(inputs[6] + i), b3 = _mm_loadu_ps(inputs[7] + i);
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        _MM_TRANSPOSE4_PS(b0, b1, b2, b3);

        yLow = _mm_add_ps(_mm_mul_ps(dLow, yLow), _mm_mul_ps(gainLow, a0));
        yHigh = _mm_add_ps(_mm_mul_ps(dHigh, yHigh), _mm_mul_ps(gainHigh, b0));
        a0 = yLow;
        b0 = yHigh;
        yLow = _mm_add_ps(_mm_mul_ps(dLow, yLow), _mm_mul_ps(gainLow, a1));
        yHigh = _mm_add_ps(_mm_mul_ps(dHigh, yHigh), _mm_mul_ps(gainHigh, b1));
        a1 = yLow;
        b1 = yHigh;
        yLow = _mm_add_ps(_mm_mul_ps(dLow, yLow), _mm_mul_ps(gainLow, a2));
        yHigh = _mm_add_ps(_mm_mul_ps(dHigh, yHigh), _mm_mul_ps(gainHigh, b2));
        a2 = yLow;
        b2 = yHigh;
        yLow = _mm_add_ps(_mm_mul_ps(dLow, yLow), _mm_mul_ps(gainLow, a3));
        yHigh = _mm_add_ps(_mm_mul_ps(dHigh, yHigh), _mm_mul_ps(gainHigh, b3));
        a3 = yLow;
        b3 = yHigh;

        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
        _mm_storeu_ps(outputs[0] + i, a0);
        _mm_storeu_ps(outputs[1] + i, a1);
        _mm_storeu_ps(outputs[2] + i, a2);
        _mm_storeu_ps(outputs[3] + i, a3);
        _mm_storeu_ps(outputs[4] + i, b0);
        _mm_storeu_ps(outputs[5] + i, b1);
        _mm_storeu_ps(outputs[6] + i, b2);
        _mm_storeu_ps(outputs[7] + i, b3);
    }
    _mm_storeu_ps(state, yLow);
    _mm_storeu_ps(state + 4, yHigh);
#endif

    scalarLanes(inputs, outputs, coefficients, state, i, length);
}
