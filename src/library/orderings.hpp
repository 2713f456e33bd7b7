#pragma once
// The fixed orders of the library. Every sort is stable: elements that
// compare equal keep the order the caller gave them. Texts compare by the
// bytes of their UTF-8 text (unsigned), a proper prefix first.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"

namespace corvanta {

// An optional "+" then one or more ASCII digits, value at most 4294967295
// ("007" reads as 7). Nothing else reads as a whole number.
std::optional<std::uint32_t> read_whole_number(std::string_view text);

// Folder key: class 0 "Unsorted", 1 "Rejected", 2 a whole number, 3 any
// other name; then the number's value (0 outside class 2); then the name.
struct FolderKey {
  std::uint8_t kind = 3;
  std::uint32_t value = 0;
  std::string_view name;
};
FolderKey folder_sort_key(std::string_view name);
bool folder_name_less(std::string_view a, std::string_view b);

// By whole-number value; a text that does not read as one counts as 0.
bool number_text_less(std::string_view a, std::string_view b);

// Byte order of two texts (memcmp order, shorter prefix first).
inline bool bytes_less(std::string_view a, std::string_view b) { return a < b; }

// Capture order: `capturedAt` text, then `fileName` text, both by bytes.
inline bool capture_less(std::string_view captured_a, std::string_view file_a,
                         std::string_view captured_b, std::string_view file_b) {
  if (captured_a != captured_b) return captured_a < captured_b;
  return file_a < file_b;
}

void sort_folders(std::vector<std::string>& names);
void sort_numbers_by_value(std::vector<std::string>& numbers);
void sort_photos_by_capture(std::vector<const Photo*>& photos);
void sort_views_by_capture(std::vector<PhotoView>& views);
// For view items that carry more than a `PhotoView`: `view_of(item)` gives
// the item's `PhotoView` (or anything with `captured_at` and `file_name`).
template <class Item, class ViewOf>
void sort_views_by_capture(std::vector<Item>& items, ViewOf view_of) {
  std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    const auto& va = view_of(a);
    const auto& vb = view_of(b);
    return capture_less(va.captured_at, va.file_name, vb.captured_at, vb.file_name);
  });
}
// Greatest `createdAt` first (for `EventSummary`, or anything with `created_at`).
template <class Summary>
void sort_events_newest_first(std::vector<Summary>& events) {
  std::stable_sort(events.begin(), events.end(), [](const Summary& a, const Summary& b) {
    return b.created_at < a.created_at;
  });
}
// Highest score first; a suggestion moves ahead only of strictly lower scores.
void sort_suggestions_by_score(std::vector<Suggestion>& suggestions);

// Path order: component by component ("/" separates; repeated separators and
// "." names after the first component make no component; the root comes
// before any name), names by bytes, a leading part before the longer path.
// So "/a/b.jpg" comes before "/a b/c.jpg", and "/a//b.jpg" and "/a/./b.jpg"
// are equal to "/a/b.jpg".
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);
void sort_paths(std::vector<std::filesystem::path>& paths);

}  // namespace corvanta
