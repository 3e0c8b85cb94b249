#include "dsp/SplitRadixFft.h"

// Placeholder so the skeleton links; the transforms follow.
namespace SplitRadixFft
{
void initTables() {}
void forward(ComplexFloat*, int) {}
void inverse(ComplexFloat*, int) {}
void transform(ComplexFloat* data, int size, int inverse)
{
    if (inverse == 0)
        forward(data, size);
    else
        SplitRadixFft::inverse(data, size);
}
} // namespace SplitRadixFft
