#pragma once
// UTF-8 text helpers shared by every module: validation, lossy decoding and
// trimming of Unicode white space.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvanta {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every maximal ill-formed subsequence replaced by one U+FFFD
// (the "maximal subpart" rule of Unicode and the WHATWG decoder). Valid text
// comes back unchanged.
std::string utf8_lossy(std::string_view text);

// `text` without the Unicode White_Space characters (U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000) at both ends. The view points into `text`.
std::string_view trim_unicode(std::string_view text);

// Appends the UTF-8 form of the code point `c` (at most U+10FFFF, no
// surrogate).
void append_utf8(std::string& out, std::uint32_t c);

// `text` with its letters in upper case, as the file systems that ignore
// letter case (FAT, exFAT, NTFS) compare names through their upcase tables:
// every code point by its simple upper-case mapping in Unicode (ASCII alone
// when the system has no Unicode locale); bytes that are not well-formed
// UTF-8 stay as they are.
std::string fold_letter_case(std::string_view text);

// Length of the well-formed UTF-8 sequence that starts at `text[0]` (1 to 4),
// or 0 when the bytes there are ill-formed; then `bad_length` is set to the
// length of the maximal ill-formed subpart (at least 1). `text` must not be
// empty.
std::size_t utf8_sequence_length(std::string_view text, std::size_t& bad_length);

}  // namespace corvanta
