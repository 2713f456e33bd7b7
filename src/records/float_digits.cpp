// Shortest float digits. The float v = c * 2^q and the bounds of the
// interval of reals that read back as it are scaled by 10^-k, chosen so that
// the interval is between 1 and 10 units wide: then at most one multiple of
// ten lies in it (one digit fewer), and otherwise one or both of the two
// integers around v. Each scaled value is one 64-bit multiplication by a
// 63-bit approximation of 10^-k from above, rounded to odd, which is exact
// enough for every comparison below; all the choices are made without
// branches.
#include "records/float_digits.hpp"

namespace corvanta {
namespace {

using u128 = unsigned __int128;

constexpr int kMantissaBits = 23;
constexpr std::uint32_t kHiddenBit = 1u << kMantissaBits;
constexpr int kMinQ = 1 - 127 - kMantissaBits;  // the exponent of the subnormals

// floor(log10(2^q)), floor(log10(3/4 * 2^q)) and floor(log2(10^e)) for the
// exponents of a float.
constexpr int floor_log10_pow2(int q) { return static_cast<int>((std::int64_t{q} * 661971961083LL) >> 41); }
constexpr int floor_log10_three_quarters_pow2(int q) {
    return static_cast<int>((std::int64_t{q} * 661971961083LL - 274743187321LL) >> 41);
}
constexpr int floor_log2_pow10(int e) { return static_cast<int>((std::int64_t{e} * 913124641741LL) >> 38); }

constexpr u128 power_of_five(int e) {
    u128 p = 1;
    for (int i = 0; i < e; ++i) p *= 5;
    return p;
}

constexpr int bit_length(u128 v) {
    int n = 0;
    for (; v != 0; v >>= 1) ++n;
    return n;
}

// The 63 leading bits of 10^-k, plus one: 10^-k < g * 2^(floor(log2(10^-k)) - 62).
// 5^|k| fits 128 bits for every k a float needs.
constexpr std::uint64_t inverse_power_of_ten(int k) {
    if (k <= 0) {
        const u128 p = power_of_five(-k);
        const int bits = bit_length(p);
        return static_cast<std::uint64_t>(bits >= 63 ? p >> (bits - 63) : p << (63 - bits)) + 1;
    }
    // floor(2^(62 + bits) / 5^k), by long division.
    const u128 divisor = power_of_five(k);
    const int top = 62 + bit_length(divisor);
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

// The multiplier for 10^-k and the shift that lines (4 * c) << shift up with
// it, so that the high 64 bits of the product hold 4 * v * 10^-k in their
// upper 33 bits.
struct Scale {
    std::uint64_t g;
    std::int32_t k;
    std::int32_t shift;
};

constexpr Scale scale_for(int q, int k) { return Scale{inverse_power_of_ten(k), k, q + floor_log2_pow10(-k) + 33}; }

// By biased exponent; 0, the subnormals, shares the scale of 1.
struct ScaleTable {
    Scale by_exponent[255];
    constexpr ScaleTable() : by_exponent() {
        for (int biased = 0; biased < 255; ++biased) {
            const int q = (biased == 0 ? 1 : biased) + kMinQ - 1;
            by_exponent[biased] = scale_for(q, floor_log10_pow2(q));
        }
    }
};
constexpr ScaleTable kScales;

// The seven smallest subnormals: their interval is wider than the scale
// above allows for.
constexpr FloatDigits kTiny[8] = {{0, 0}, {1, -45}, {3, -45}, {4, -45}, {6, -45}, {7, -45}, {8, -45}, {1, -44}};

// (g * scaled) >> 95, rounded to odd.
inline std::uint32_t scaled_to_odd(std::uint64_t g, std::uint64_t scaled) {
    const auto high = static_cast<std::uint64_t>((static_cast<u128>(g) * scaled) >> 64);
    return static_cast<std::uint32_t>((high >> 31) | (((high & 0xFFFFFFFFu) + 0xFFFFFFFFu) >> 32));
}

}  // namespace

FloatDigits shortest_f32_digits(std::uint32_t bits) {
    const std::uint32_t mantissa = bits & (kHiddenBit - 1);
    const std::uint32_t biased = (bits >> kMantissaBits) & 0xFF;
    if (biased == 0 && mantissa < 8) return kTiny[mantissa];

    const std::uint32_t c = biased == 0 ? mantissa : kHiddenBit | mantissa;
    // A bound reads back as the float only when c is even (reading rounds
    // ties to even).
    const std::uint32_t open = c & 1;
    const std::uint64_t centre = std::uint64_t{c} << 2;
    std::uint64_t lower = centre - 2;
    Scale scale = kScales.by_exponent[biased];
    if (mantissa == 0 && biased > 1) {
        // Below a power of two the gap is half the gap above.
        const int q = static_cast<int>(biased) + kMinQ - 1;
        lower = centre - 1;
        scale = scale_for(q, floor_log10_three_quarters_pow2(q));
    }
    const std::uint32_t v = scaled_to_odd(scale.g, centre << scale.shift);
    const std::uint32_t low = scaled_to_odd(scale.g, lower << scale.shift) + open;
    const std::uint32_t high = scaled_to_odd(scale.g, (centre + 2) << scale.shift) - open;

    // One digit fewer: the multiple of ten below or above, if just one of
    // them is inside.
    const std::uint32_t s = v >> 2;
    const std::uint32_t tens = s / 10;
    const bool below_in = low <= tens * 40;
    const bool above_in = tens * 40 + 40 <= high;
    const bool shorter = below_in != above_in;
    // Otherwise s or s + 1, whichever is inside, or the nearer (ties to
    // even) when both are.
    const bool s_in = low <= s << 2;
    const bool next_in = (s << 2) + 4 <= high;
    const std::int64_t from_middle = std::int64_t{v} - ((std::int64_t{s} << 2) + 2);
    const bool take_s = s_in & (!next_in | (from_middle < 0) | ((from_middle == 0) & ((s & 1) == 0)));

    std::uint32_t digits = shorter ? tens + (below_in ? 0 : 1) : s + (take_s ? 0 : 1);
    std::int32_t exponent = scale.k + (shorter ? 1 : 0);
    while (digits % 10 == 0) {
        digits /= 10;
        ++exponent;
    }
    return {digits, exponent};
}

}  // namespace corvanta
