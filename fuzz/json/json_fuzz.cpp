// libFuzzer target for the JSON reader (built by fuzz/json/run.sh, never by
// CMake or CI). For any input: no crash, no sanitizer report, and every
// value that reads is written again (pretty and compact) and reads back to
// the same value and the same text; a number reads as the double that
// std::from_chars gives, and a list of f32 (read in one pass) as the same
// floats as the document model's elements.
#include <charconv>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "records/event.hpp"
#include "records/json.hpp"
#include "records/records.hpp"

namespace {

using namespace corvanta;

[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b) {
    std::fprintf(stderr, "%s\n--- first\n%.*s\n--- second\n%.*s\n", what, static_cast<int>(a.size()), a.data(),
                 static_cast<int>(b.size()), b.data());
    std::abort();
}

// Reads T, writes it both ways, reads each text again: same compact text.
template <class T>
void round_trip(std::string_view text) {
    auto first = parse_json<T>(text);
    if (!first) {
        // The message always carries its position.
        if (first.error().find(" at line ") == std::string::npos) fail("no position", first.error(), text);
        return;
    }
    const std::string compact = to_compact_json(*first);
    auto pretty = to_pretty_json(*first);
    if (pretty) {
        auto again = parse_json<T>(*pretty);
        if (!again) fail("pretty text does not read back", *pretty, again.error());
        if (to_compact_json(*again) != compact) fail("pretty round trip changed the value", compact, to_compact_json(*again));
        auto again_pretty = to_pretty_json(*again);
        if (!again_pretty || *again_pretty != *pretty) fail("pretty text is not stable", *pretty, again_pretty.value_or(""));
        auto from_compact = parse_json<T>(compact);
        if (!from_compact) fail("compact text does not read back", compact, from_compact.error());
        if (to_compact_json(*from_compact) != compact) fail("compact round trip changed the value", compact, to_compact_json(*from_compact));
    }
}

void value_round_trip(std::string_view text) {
    auto value = parse_json_value(text);
    if (!value) return;
    const std::string compact = to_compact_json(*value);
    auto again = parse_json_value(compact);
    if (!again) fail("value text does not read back", compact, again.error());
    if (!(*again == *value)) fail("value round trip changed the value", compact, to_compact_json(*again));
    auto pretty = to_pretty_json(*value);
    if (!pretty) fail("value pretty text refused", compact, pretty.error());
    auto from_pretty = parse_json_value(*pretty);
    if (!from_pretty || !(*from_pretty == *value)) fail("value pretty round trip", compact, *pretty);
    // The document-model conversions never crash, whatever they meet.
    (void)from_json_value<Catalog>(*value);
    (void)from_json_value<std::vector<Subject>>(*value);
    (void)from_json_value<std::vector<EventRecord>>(*value);
}

void number_matches_from_chars(std::string_view text) {
    auto read = parse_json<double>(text);
    if (!read) return;
    const std::size_t first = text.find_first_not_of(" \t\n\r");
    const std::size_t last = text.find_last_not_of(" \t\n\r");
    double expected = 0.0;
    const auto result = std::from_chars(text.data() + first, text.data() + last + 1, expected);
    if (result.ec != std::errc() || result.ptr != text.data() + last + 1) return;  // underflow reads as zero
    if (std::memcmp(&expected, &*read, sizeof expected) != 0) fail("number differs from from_chars", text, "");
}

void float_list_matches_elements(std::string_view text) {
    auto list = parse_json<std::vector<float>>(text);
    auto value = parse_json_value(text);
    if (!value || !value->is_array()) {
        if (list && value) fail("a float list read where no list stands", text, "");
        return;
    }
    bool all_numbers = true;
    for (const JsonValue& element : value->as_array()) all_numbers = all_numbers && element.is_number();
    if (!all_numbers) return;
    if (!list) fail("a list of numbers does not read as floats", text, list.error());
    if (list->size() != value->as_array().size()) fail("float list has another length", text, "");
    for (std::size_t i = 0; i < list->size(); ++i) {
        const float expected = value->as_array()[i].as_number().as_f32();
        if (std::memcmp(&expected, &(*list)[i], sizeof expected) != 0) fail("float list element differs", text, "");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    value_round_trip(text);
    number_matches_from_chars(text);
    float_list_matches_elements(text);
    round_trip<Catalog>(text);
    round_trip<Gallery>(text);
    round_trip<std::vector<EventRecord>>(text);
    round_trip<std::vector<RecognitionEvent>>(text);
    round_trip<CrashReport>(text);
    round_trip<std::map<std::string, std::uint32_t>>(text);
    return 0;
}
