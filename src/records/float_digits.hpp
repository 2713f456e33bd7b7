#pragma once
// The shortest decimal digits of a 32-bit float: the fewest significant
// digits that read back as the same float, and of those the ones nearest
// the float's exact value (ties to an even last digit), as `digits` times
// ten to the power `exponent`. These are the digits that
// std::to_chars(..., std::chars_format::scientific) prints, found in a
// fraction of its time with 64-bit multiplications by powers of ten.

#include <cstdint>

namespace corvanta {

struct FloatDigits {
    std::uint32_t digits;  // at most 9 digits; 0 only for a zero
    std::int32_t exponent;
};

// `bits` is the float's bit pattern; the sign bit is ignored; infinities
// and NaNs are not allowed.
FloatDigits shortest_f32_digits(std::uint32_t bits);

}  // namespace corvanta
