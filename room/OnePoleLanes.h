#pragma once

// The kernel low-pass of the image-source calculator run on sixteen inputs at once:
//   outputs[k][0] = (1 - d_k) inputs[k][0],
//   outputs[k][i] = d_k outputs[k][i - 1] + (1 - d_k) inputs[k][i]   for 0 < i < length.
// Each lane performs exactly the operations of the one-at-a-time recursion in the same order, so
// the results are the same bit for bit; running sixteen independent recursions side by side hides
// the latency of the chain. All sixteen inputs and outputs must be valid for `length` samples (pad
// unused lanes by repeating an input and giving them a scratch output). Real-time safe.
constexpr int onePoleLaneCount = 16;

void onePoleLowPassLanes(const float* const* inputs, float* const* outputs, const float* coefficients,
                         int length) noexcept;
