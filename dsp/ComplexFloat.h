#pragma once

// A complex value of two 32-bit floats, real part first. Arrays of them are interleaved
// (re, im, re, im, ...): the element of every spectrum and FFT work buffer.
struct ComplexFloat
{
    float re;
    float im;
};

static_assert(sizeof(ComplexFloat) == 2 * sizeof(float), "ComplexFloat must be two packed floats");
