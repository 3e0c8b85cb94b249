#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace zelt
{
// Approximate equality with the default tolerance of the framework's current rule, which the
// installed framework version does not implement the same way:
// - if either value is not finite (infinite or NaN), the two must be exactly equal (so NaN never
//   equals anything);
// - otherwise |a - b| <= the smallest normalised value of the type, or
//   |a - b| <= the type's epsilon * max(|a|, |b|).
// The difference is formed in the type itself. Pure function; safe on any thread.
template<typename FloatType>
bool approximatelyEqual(FloatType a, FloatType b) noexcept
{
    static_assert(std::is_floating_point_v<FloatType>, "approximatelyEqual compares floating-point values");

    if (!(std::isfinite(a) && std::isfinite(b)))
        return a == b;

    const FloatType difference = std::abs(a - b);
    return difference <= std::numeric_limits<FloatType>::min() ||
           difference <= std::numeric_limits<FloatType>::epsilon() * std::max(std::abs(a), std::abs(b));
}
} // namespace zelt
