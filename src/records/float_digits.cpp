// Shortest float digits: the interval of decimals that read back as the
// float is scaled by a power of ten through one 64-bit multiplier (a power
// of five, or its inverse, with enough bits that the scaled bounds are
// exact in their integer parts), then digits are dropped while both bounds
// still differ, remembering the last dropped digit for the rounding.
#include "records/float_digits.hpp"

namespace corvanta {
namespace {

using u128 = unsigned __int128;

constexpr int kMantissaBits = 23;
constexpr int kBias = 127;
constexpr int kInverseBits = 59;  // bits of the inverse powers of five
constexpr int kPowerBits = 61;    // bits of the powers of five

// ceil(log2(5^e)) for 1 <= e <= 3528, and 1 for e = 0.
constexpr std::int32_t pow5_bits(std::int32_t e) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(e) * 1217359u) >> 19) + 1;
}
// floor(log10(2^e)) and floor(log10(5^e)) for 0 <= e <= 1650.
constexpr std::uint32_t log10_pow2(std::int32_t e) { return (static_cast<std::uint32_t>(e) * 78913u) >> 18; }
constexpr std::uint32_t log10_pow5(std::int32_t e) { return (static_cast<std::uint32_t>(e) * 732923u) >> 20; }

constexpr u128 power_of_five(int e) {
    u128 p = 1;
    for (int i = 0; i < e; ++i) p *= 5;
    return p;
}

// floor(2^(pow5_bits(q) - 1 + kInverseBits) / 5^q) + 1, by long division
// (the dividend can need 129 bits).
constexpr std::uint64_t inverse_entry(int q) {
    const u128 divisor = power_of_five(q);
    const int top = pow5_bits(q) - 1 + kInverseBits;
    u128 remainder = 0;
    std::uint64_t quotient = 0;
    for (int bit = top; bit >= 0; --bit) {
        remainder = remainder * 2 + (bit == top ? 1 : 0);
        quotient *= 2;
        if (remainder >= divisor) {
            remainder -= divisor;
            quotient += 1;
        }
    }
    return quotient + 1;
}

// 5^i scaled to exactly kPowerBits bits (truncated).
constexpr std::uint64_t power_entry(int i) {
    const u128 p = power_of_five(i);
    const int shift = pow5_bits(i) - kPowerBits;
    return static_cast<std::uint64_t>(shift >= 0 ? p >> shift : p << -shift);
}

template <int N, std::uint64_t (*Entry)(int)>
struct Table {
    std::uint64_t value[N];
    constexpr Table() : value() {
        for (int i = 0; i < N; ++i) value[i] = Entry(i);
    }
};

// Exponents of a finite float need inverse powers up to 5^30 and powers up
// to 5^47.
constexpr Table<31, inverse_entry> kInverse;
constexpr Table<48, power_entry> kPower;

// (m * factor) >> shift for 32 < shift < 96, in two 64-bit products (the
// low 32 bits of the first cannot reach the result).
inline std::uint32_t mul_shift(std::uint32_t m, std::uint64_t factor, std::int32_t shift) {
    const std::uint64_t low = static_cast<std::uint64_t>(m) * static_cast<std::uint32_t>(factor);
    const std::uint64_t high = static_cast<std::uint64_t>(m) * (factor >> 32);
    return static_cast<std::uint32_t>(((low >> 32) + high) >> (shift - 32));
}

inline std::uint32_t fives_in(std::uint32_t value) {
    std::uint32_t count = 0;
    while (value % 5 == 0) {
        value /= 5;
        ++count;
    }
    return count;
}
inline bool multiple_of_power_of_5(std::uint32_t value, std::uint32_t p) { return fives_in(value) >= p; }
inline bool multiple_of_power_of_2(std::uint32_t value, std::uint32_t p) {
    return (value & ((1u << p) - 1)) == 0;
}

}  // namespace

FloatDigits shortest_f32_digits(std::uint32_t bits) {
    const std::uint32_t mantissa = bits & ((1u << kMantissaBits) - 1);
    const std::uint32_t biased = (bits >> kMantissaBits) & 0xFF;
    if (mantissa == 0 && biased == 0) return {0, 0};

    // The float is m2 * 2^e2; two more bits make room for the bounds.
    std::int32_t e2;
    std::uint32_t m2;
    if (biased == 0) {
        e2 = 1 - kBias - kMantissaBits - 2;
        m2 = mantissa;
    } else {
        e2 = static_cast<std::int32_t>(biased) - kBias - kMantissaBits - 2;
        m2 = (1u << kMantissaBits) | mantissa;
    }
    // A bound that reads back as the float only when the mantissa is even
    // (reading rounds ties to even).
    const bool accept_bounds = (m2 & 1) == 0;

    // The value and its lower and upper bounds, times 4; the gap below a
    // power of two is half the gap above it.
    const std::uint32_t mv = 4 * m2;
    const std::uint32_t mp = 4 * m2 + 2;
    const std::uint32_t mm_shift = mantissa != 0 || biased <= 1 ? 1 : 0;
    const std::uint32_t mm = 4 * m2 - 1 - mm_shift;

    std::uint32_t vr, vp, vm;
    std::int32_t e10;
    bool vm_trailing_zeros = false;
    bool vr_trailing_zeros = false;
    std::uint32_t last_removed = 0;
    if (e2 >= 0) {
        const std::uint32_t q = log10_pow2(e2);
        e10 = static_cast<std::int32_t>(q);
        const std::int32_t k = kInverseBits + pow5_bits(static_cast<std::int32_t>(q)) - 1;
        const std::int32_t i = -e2 + static_cast<std::int32_t>(q) + k;
        vr = mul_shift(mv, kInverse.value[q], i);
        vp = mul_shift(mp, kInverse.value[q], i);
        vm = mul_shift(mm, kInverse.value[q], i);
        if (q != 0 && (vp - 1) / 10 <= vm / 10) {
            // One digit past the loop below is needed for the rounding.
            const std::int32_t l = kInverseBits + pow5_bits(static_cast<std::int32_t>(q - 1)) - 1;
            last_removed = mul_shift(mv, kInverse.value[q - 1], -e2 + static_cast<std::int32_t>(q) - 1 + l) % 10;
        }
        if (q <= 9) {
            // Only then can one of the three be a multiple of 5^q.
            if (mv % 5 == 0) {
                vr_trailing_zeros = multiple_of_power_of_5(mv, q);
            } else if (accept_bounds) {
                vm_trailing_zeros = multiple_of_power_of_5(mm, q);
            } else {
                vp -= multiple_of_power_of_5(mp, q) ? 1 : 0;
            }
        }
    } else {
        const std::uint32_t q = log10_pow5(-e2);
        e10 = static_cast<std::int32_t>(q) + e2;
        const std::int32_t i = -e2 - static_cast<std::int32_t>(q);
        const std::int32_t k = pow5_bits(i) - kPowerBits;
        std::int32_t j = static_cast<std::int32_t>(q) - k;
        vr = mul_shift(mv, kPower.value[i], j);
        vp = mul_shift(mp, kPower.value[i], j);
        vm = mul_shift(mm, kPower.value[i], j);
        if (q != 0 && (vp - 1) / 10 <= vm / 10) {
            j = static_cast<std::int32_t>(q) - 1 - (pow5_bits(i + 1) - kPowerBits);
            last_removed = mul_shift(mv, kPower.value[i + 1], j) % 10;
        }
        if (q <= 1) {
            // mv has at least two trailing zero bits, so vr ends in zeros.
            vr_trailing_zeros = true;
            if (accept_bounds) {
                vm_trailing_zeros = mm_shift == 1;
            } else {
                --vp;
            }
        } else if (q < 31) {
            vr_trailing_zeros = multiple_of_power_of_2(mv, q - 1);
        }
    }

    // Drop digits while the bounds still differ in what remains.
    std::int32_t removed = 0;
    auto drop_digit = [&] {
        last_removed = vr % 10;
        vr /= 10;
        vp /= 10;
        vm /= 10;
        ++removed;
    };
    std::uint32_t output;
    if (vm_trailing_zeros || vr_trailing_zeros) {
        while (vp / 10 > vm / 10) {
            vm_trailing_zeros &= vm % 10 == 0;
            vr_trailing_zeros &= last_removed == 0;
            drop_digit();
        }
        if (vm_trailing_zeros) {
            while (vm % 10 == 0) {
                vr_trailing_zeros &= last_removed == 0;
                drop_digit();
            }
        }
        // Exactly halfway: round to even.
        if (vr_trailing_zeros && last_removed == 5 && vr % 2 == 0) last_removed = 4;
        output = vr + (((vr == vm && (!accept_bounds || !vm_trailing_zeros)) || last_removed >= 5) ? 1 : 0);
    } else {
        while (vp / 10 > vm / 10) drop_digit();
        output = vr + ((vr == vm || last_removed >= 5) ? 1 : 0);
    }
    return {output, e10 + removed};
}

}  // namespace corvanta
