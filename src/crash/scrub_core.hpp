#pragma once
// Allocation-free core of the scrub, shared by the ordinary report writer and
// the fatal-signal path (which may not allocate). `Out` is any type with
// `append(std::string_view)`.

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace corvanta::crash_detail {

// A text in caller-provided storage. An append that does not fit is dropped
// whole and marks the text full, so the content always ends on a boundary of
// what was appended.
struct FixedText {
    char* data;
    std::size_t cap;
    std::size_t len = 0;
    bool full = false;

    void append(std::string_view s) noexcept {
        if (full) return;
        if (s.size() > cap - len) {
            full = true;
            return;
        }
        std::memcpy(data + len, s.data(), s.size());
        len += s.size();
    }
    std::string_view view() const noexcept { return {data, len}; }
    void clear() noexcept {
        len = 0;
        full = false;
    }
};

struct StringText {
    std::string text;
    void append(std::string_view s) { text.append(s); }
};

inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// Decodes the character at `at`. Returns its length in bytes (at least 1).
// `valid` is false for a maximal ill-formed subsequence, whose length is
// returned as one unit (the Unicode recommendation for lossy decoding).
inline std::size_t decode_utf8(std::string_view s, std::size_t at, char32_t& cp, bool& valid) noexcept {
    auto byte = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(s[i]); };
    unsigned b0 = byte(at);
    valid = true;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t need;
    unsigned lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        valid = false;
        cp = 0xFFFD;
        return 1;
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (at + i >= s.size()) break;
        unsigned b = byte(at + i);
        unsigned l = i == 1 ? lo : 0x80u, h = i == 1 ? hi : 0xBFu;
        if (b < l || b > h) break;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (i <= need) {
        valid = false;
        cp = 0xFFFD;
        return i;
    }
    return need + 1;
}

// The 25 code points with the Unicode White_Space property.
constexpr bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

template <class Out>
void repair_utf8(std::string_view s, Out& out) {
    std::size_t i = 0, run = 0;  // valid bytes are copied in runs
    while (i < s.size()) {
        char32_t cp;
        bool valid;
        std::size_t n = decode_utf8(s, i, cp, valid);
        if (!valid) {
            out.append(s.substr(run, i - run));
            out.append(kReplacementChar);
            run = i + n;
        }
        i += n;
    }
    out.append(s.substr(run));
}

// --- secrets -----------------------------------------------------------------

struct SecretView {
    std::string_view needle;
    std::string_view replacement;
    bool is_name;  // a name: any letter case, not inside a longer word; otherwise a folder text
};

constexpr bool is_ascii_alnum(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr bool is_hex_digit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether a character would make a name part of a longer word: a letter of
// the alphabets a name of ASCII letters is written beside in one word (Latin
// with its accents, Greek, Cyrillic, full-width Latin) or a combining mark,
// so "é" continues a word. Any other character joins a name to other text
// without hiding it, as digits, "-", "_" and "." do: punctuation and symbols
// (a curly quote, a guillemet, full-width punctuation, emoji), and the
// letters of other scripts, among them those written without spaces between
// words or with particles joined to the word before (Chinese, Japanese,
// Korean, Thai: "jdoeさん" is "jdoe-san").
constexpr bool continues_word(char32_t c) noexcept {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c == 0xD7 || c == 0xF7) return false;                 // × ÷
    if (c >= 0xC0 && c <= 0x52F) return true;                 // Latin, IPA, modifiers, combining marks, Greek, Cyrillic
    if ((c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1C80 && c <= 0x1C8F)) return true;  // combining marks, Cyrillic
    if (c >= 0x1D00 && c <= 0x1FFF) return true;              // phonetic, combining marks, Latin and Greek extended
    if ((c >= 0x20D0 && c <= 0x20FF) || (c >= 0x2C60 && c <= 0x2C7F) || (c >= 0x2DE0 && c <= 0x2DFF)) return true;
    if ((c >= 0xA640 && c <= 0xA69F) || (c >= 0xA720 && c <= 0xA7FF) || (c >= 0xAB30 && c <= 0xAB6F)) return true;
    if (c >= 0xFE20 && c <= 0xFE2F) return true;              // combining half marks
    return (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);  // full-width Latin letters
}

// The character that ends just before `at` / starts at `at` (valid UTF-8).
inline char32_t character_before(std::string_view s, std::size_t at) noexcept {
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    bool valid;
    decode_utf8(s, start, cp, valid);
    return cp;
}

inline char32_t character_at(std::string_view s, std::size_t at) noexcept {
    char32_t cp;
    bool valid;
    decode_utf8(s, at, cp, valid);
    return cp;
}

// The run of ASCII letters and digits looked at last, and whether it is a
// number written "0x" and hex digits.
struct AlnumRun {
    std::size_t begin = 0, end = 0;
    bool hex = false;
};

// Whether [begin, end) lies inside a number written "0x" and hex digits
// (an address: its letters are no name). A run of letters and digits is
// walked once, however many names stand in it: `last` keeps the run walked
// before (the positions asked about only grow).
constexpr bool inside_hex_number(std::string_view s, std::size_t begin, std::size_t end, AlnumRun& last) noexcept {
    for (std::size_t k = begin; k < end; ++k)
        if (!is_ascii_alnum(s[k])) return false;  // a number is one run
    if (begin >= last.begin && begin < last.end) return last.hex;
    while (begin > 0 && is_ascii_alnum(s[begin - 1])) --begin;
    while (end < s.size() && is_ascii_alnum(s[end])) ++end;
    bool hex = end - begin >= 3 && s[begin] == '0' && ascii_lower(s[begin + 1]) == 'x';
    for (std::size_t k = begin + 2; hex && k < end; ++k) hex = is_hex_digit(s[k]);
    last = {begin, end, hex};
    return hex;
}

// Whether the name `n` stands at `i` of `s` as a name: in any ASCII letter
// case, with no letter right before it (a percent escape such as "%2F" ends
// a path component, letters and all) and none right after it, and not in a
// hex number (`run`: see inside_hex_number).
inline bool name_at(std::string_view s, std::size_t i, std::string_view n, AlnumRun& run) noexcept {
    if (s.size() - i < n.size()) return false;
    for (std::size_t k = 0; k < n.size(); ++k)
        if (ascii_lower(s[i + k]) != ascii_lower(n[k])) return false;
    const std::size_t end = i + n.size();
    const bool after_escape = i >= 3 && s[i - 3] == '%' && is_hex_digit(s[i - 2]) && is_hex_digit(s[i - 1]);
    if (i > 0 && !after_escape && continues_word(character_before(s, i))) return false;
    if (end < s.size() && continues_word(character_at(s, end))) return false;
    return !inside_hex_number(s, i, end, run);
}

constexpr int hex_value(char c) noexcept {
    return c <= '9' ? c - '0' : ascii_lower(c) - 'a' + 10;
}

// The byte at `i` of `s` as a path reads it: itself, or the byte that a
// percent escape "%XX" there stands for. Returns how many bytes of `s` it
// takes (1 or 3).
constexpr std::size_t path_byte_at(std::string_view s, std::size_t i, char& byte) noexcept {
    if (s[i] == '%' && s.size() - i >= 3 && is_hex_digit(s[i + 1]) && is_hex_digit(s[i + 2])) {
        byte = static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
        return 3;
    }
    byte = s[i];
    return 1;
}

// How many bytes of `s` from `i` hold the folder text `f` ending a path
// component, 0 when it does not stand there: "/home/bob" matches
// "/home/bob/x" and "/home/bob", not "/home/bobby". Any of its bytes may be
// written as a percent escape, as in a file address ("%2Fhome%2Fbob%2Fx").
inline std::size_t folder_at(std::string_view s, std::size_t i, std::string_view f) noexcept {
    std::size_t at = i;
    for (char wanted : f) {
        if (at == s.size()) return 0;
        if (s[at] == wanted) {
            ++at;
            continue;
        }
        char byte;
        const std::size_t n = path_byte_at(s, at, byte);
        if (n == 1 || byte != wanted) return 0;
        at += n;
    }
    if (at == s.size()) return at - i;
    char next;
    path_byte_at(s, at, next);
    const bool ends = next == '/' || !(is_ascii_alnum(next) || next == '_' || next == '-' || next == '.');
    return ends ? at - i : 0;
}

// Replaces the secrets in valid UTF-8 text. `secrets` are tried in order at
// each position (longest folder first, then longest name first, is the
// caller's job).
template <class Out>
void replace_secrets(std::string_view s, const SecretView* secrets, std::size_t count, Out& out) {
    std::size_t i = 0, run = 0;
    AlnumRun alnum_run;
    while (i < s.size()) {
        bool hit = false;
        for (std::size_t k = 0; k < count && !hit; ++k) {
            std::string_view n = secrets[k].needle;
            if (n.empty()) continue;
            const std::size_t length =
                secrets[k].is_name ? (name_at(s, i, n, alnum_run) ? n.size() : 0) : folder_at(s, i, n);
            if (length == 0) continue;
            out.append(s.substr(run, i - run));
            out.append(secrets[k].replacement);
            i += length;
            run = i;
            hit = true;
        }
        if (!hit) ++i;
    }
    out.append(s.substr(run));
}

// --- words -------------------------------------------------------------------

// `needle` is lower case.
constexpr bool icontains(std::string_view hay, std::string_view needle) noexcept {
    if (needle.size() > hay.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && ascii_lower(hay[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

constexpr bool iends_with(std::string_view hay, std::string_view needle) noexcept {
    if (needle.size() > hay.size()) return false;
    std::string_view tail = hay.substr(hay.size() - needle.size());
    for (std::size_t k = 0; k < needle.size(); ++k)
        if (ascii_lower(tail[k]) != needle[k]) return false;
    return true;
}

inline constexpr std::array<std::string_view, 9> kSourceMarkers = {".rs:", ".tsx:", ".ts:", ".js:", ".mjs:",
                                                                   ".cpp:", ".hpp:", ".h:", ".cc:"};
inline constexpr std::array<std::string_view, 6> kSourceEndings = {".rs", ".tsx", ".cpp", ".hpp", ".h", ".cc"};
inline constexpr std::array<std::string_view, 14> kPhotoExtensions = {
    ".jpg", ".jpeg", ".png", ".webp", ".cr2", ".cr3", ".nef", ".arw", ".raf", ".rw2", ".orf", ".dng", ".pef", ".srw"};
inline constexpr std::string_view kSourceTail = "\"'),]";

constexpr bool is_source_reference(std::string_view w) noexcept {
    for (auto m : kSourceMarkers)
        if (icontains(w, m)) return true;
    for (auto e : kSourceEndings)
        if (iends_with(w, e)) return true;
    return false;
}

template <class Out>
void append_source_file_part(std::string_view w, Out& out) {
    std::size_t cut = w.size();
    while (cut > 0 && kSourceTail.find(w[cut - 1]) != std::string_view::npos) --cut;
    std::string_view rest = w.substr(0, cut), tail = w.substr(cut);
    std::size_t slash = rest.find_last_of("/\\");
    if (slash != std::string_view::npos) rest.remove_prefix(slash + 1);
    out.append(rest);
    out.append(tail);
}

constexpr bool looks_like_path(std::string_view w) noexcept {
    for (auto e : kPhotoExtensions)
        if (icontains(w, e)) return true;
    if (w.find(":\\") != std::string_view::npos || w.find(":/") != std::string_view::npos) return true;
    return !w.empty() && (w.front() == '/' || w.front() == '\\');
}

template <class Out>
void scrub_word_to(std::string_view w, Out& out) {
    std::size_t at = w.find('@');
    if (at != std::string_view::npos) {
        std::string_view name = w.substr(0, at), address = w.substr(at + 1);
        bool frame = name.find_first_of("/\\:") == std::string_view::npos &&
                     (address.find("://") != std::string_view::npos || (!address.empty() && address.front() == '/'));
        if (frame) {
            out.append(name);
            out.append("@");
            if (is_source_reference(address))
                append_source_file_part(address, out);
            else
                out.append("[path]");
            return;
        }
        if (w.find('.') != std::string_view::npos) {
            out.append("[email]");
            return;
        }
    }
    if (is_source_reference(w)) {
        append_source_file_part(w, out);
        return;
    }
    if (looks_like_path(w) || w.find_first_of("/\\") != std::string_view::npos) {
        out.append("[path]");
        return;
    }
    out.append(w);
}

// Valid UTF-8 in, words scrubbed, white space kept.
template <class Out>
void scrub_words(std::string_view s, Out& out) {
    std::size_t i = 0, word = std::string_view::npos;
    while (i < s.size()) {
        char32_t cp;
        bool valid;
        std::size_t n = decode_utf8(s, i, cp, valid);
        if (is_white_space(cp)) {
            if (word != std::string_view::npos) {
                scrub_word_to(s.substr(word, i - word), out);
                word = std::string_view::npos;
            }
            out.append(s.substr(i, n));
        } else if (word == std::string_view::npos) {
            word = i;
        }
        i += n;
    }
    if (word != std::string_view::npos) scrub_word_to(s.substr(word), out);
}

// Longest prefix of whole characters within `limit` bytes.
constexpr std::string_view truncate_view(std::string_view s, std::size_t limit) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        bool valid;
        std::size_t n = decode_utf8(s, i, cp, valid);
        if (i + n > limit) break;
        i += n;
    }
    return s.substr(0, i);
}

// --- JSON text ---------------------------------------------------------------

template <class Out>
void append_json_string(std::string_view s, Out& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.append("\"");
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        const char* esc = nullptr;
        char u[7] = {'\\', 'u', '0', '0', 0, 0, 0};
        switch (c) {
            case '"': esc = "\\\""; break;
            case '\\': esc = "\\\\"; break;
            case 0x08: esc = "\\b"; break;
            case 0x09: esc = "\\t"; break;
            case 0x0A: esc = "\\n"; break;
            case 0x0C: esc = "\\f"; break;
            case 0x0D: esc = "\\r"; break;
            default:
                if (c < 0x20) {
                    u[4] = kHex[c >> 4];
                    u[5] = kHex[c & 0xF];
                    esc = u;
                }
        }
        if (esc) {
            out.append(s.substr(run, i - run));
            out.append(esc);
            run = i + 1;
        }
    }
    out.append(s.substr(run));
    out.append("\"");
}

}  // namespace corvanta::crash_detail

namespace corvanta {
struct ScrubSecrets;
}
namespace corvanta::crash_detail {
// The secrets worth replacing, in the order they are tried; returns how many:
// the data root, the home folder, the user name, the host name and the
// host's own name (before its first dot).
inline constexpr std::size_t kMaxSecretViews = 5;
std::size_t secret_views(const ScrubSecrets& secrets, SecretView (&out)[kMaxSecretViews]);
}  // namespace corvanta::crash_detail
