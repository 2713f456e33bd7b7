// Lone UTF-16 surrogate escapes in the strings of a JSON text.

#include "records/json.hpp"

namespace corvanta {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape at `at`, or -1.
long escape_unit(std::string_view text, std::size_t at) {
    if (at > text.size() || text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        int h = hex_digit(text[i]);
        if (h < 0) return -1;
        unit = unit * 16 + h;
    }
    return unit;
}

// Calls `found` for each lone surrogate escape in order, while it returns true.
template <class F>
void each_lone_surrogate(std::string_view text, F&& found) {
    bool in_string = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = false;
            ++i;
            continue;
        }
        if (c != '\\') {
            ++i;
            continue;
        }
        const long unit = escape_unit(text, i);
        if (unit < 0xD800 || unit > 0xDFFF) {
            i += 2;  // any other escape (a malformed one is the reader's to name)
            continue;
        }
        if (unit <= 0xDBFF) {
            const long next = escape_unit(text, i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                i += 12;  // a pair
                continue;
            }
        }
        if (!found(JsonLoneSurrogate{i, unit <= 0xDBFF})) return;
        i += 6;
    }
}

}  // namespace

std::optional<JsonLoneSurrogate> find_lone_surrogate(std::string_view text) {
    std::optional<JsonLoneSurrogate> first;
    each_lone_surrogate(text, [&](JsonLoneSurrogate lone) {
        first = lone;
        return false;
    });
    return first;
}

std::string replace_lone_surrogates(std::string_view text) {
    std::string out(text);
    each_lone_surrogate(text, [&](JsonLoneSurrogate lone) {
        out.replace(lone.offset, 6, "\\ufffd");
        return true;
    });
    return out;
}

}  // namespace corvanta
