/*
 * Implements the library's fixed orders. Each sort is a std::stable_sort over a comparator:
 * folders by a (kind, value, name) key, numbers by whole-number value, photos and views by capture
 * text then file name, and suggestions by score. Paths compare component by component, and
 * sort_paths splits each path only once.
 */
#include "library/orderings.hpp"

#include <numeric>
#include <tuple>


namespace corvanta {

std::optional<std::uint32_t> read_whole_number(std::string_view text) {
  // Only one leading "+" is dropped before the digit check, so "+7" reads as 7, while "+" alone
  // and "++7" do not read.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Adding up in 64 bits and checking after each digit stops at the first digit that passes
    // 4294967295, so long digit strings cannot wrap around.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

FolderKey folder_sort_key(std::string_view name) {
  if (name == "Unsorted") return {0, 0, name};
  if (name == "Rejected") return {1, 0, name};
  // A name with a "+" or leading zeros still lands in class 2, so "007" and "7" share a value and
  // are ordered only by their name bytes.
  if (auto value = read_whole_number(name)) return {2, *value, name};
  return {3, 0, name};
}

bool folder_name_less(std::string_view a, std::string_view b) {
  FolderKey ka = folder_sort_key(a);
  FolderKey kb = folder_sort_key(b);
  return std::tie(ka.kind, ka.value, ka.name) < std::tie(kb.kind, kb.value, kb.name);
}

bool number_text_less(std::string_view a, std::string_view b) {
  // Texts that do not read as numbers count as 0, so they compare equal to each other and to "0",
  // and the stable sort keeps them in their given order.
  return read_whole_number(a).value_or(0) < read_whole_number(b).value_or(0);
}

void sort_folders(std::vector<std::string>& names) {
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return folder_name_less(a, b); });
}

void sort_numbers_by_value(std::vector<std::string>& numbers) {
  std::stable_sort(numbers.begin(), numbers.end(), [](const std::string& a, const std::string& b) {
    return number_text_less(a, b);
  });
}

void sort_photos_by_capture(std::vector<const Photo*>& photos) {
  std::stable_sort(photos.begin(), photos.end(), [](const Photo* a, const Photo* b) {
    return capture_less(a->captured_at, a->file_name, b->captured_at, b->file_name);
  });
}

void sort_views_by_capture(std::vector<PhotoView>& views) {
  sort_views_by_capture(views, [](const PhotoView& view) -> const PhotoView& { return view; });
}

void sort_suggestions_by_score(std::vector<Suggestion>& suggestions) {
  std::stable_sort(suggestions.begin(), suggestions.end(),
                   [](const Suggestion& a, const Suggestion& b) { return a.score > b.score; });
}

namespace {

// The components of a path: "/" for an absolute path's root, then the names.
std::vector<std::string_view> path_components(std::string_view text) {
  std::vector<std::string_view> parts;
  if (!text.empty() && text.front() == '/') parts.emplace_back("/");
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('/', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view name = text.substr(at, end - at);
    // Empty names from repeated or trailing separators are skipped. "." is kept only as the very
    // first component of a relative path, so "./a" keeps it and "a/./b" drops it.
    if (!name.empty() && (name != "." || parts.empty())) parts.push_back(name);
    at = end + 1;
  }
  return parts;
}

bool components_less(const std::vector<std::string_view>& a,
                     const std::vector<std::string_view>& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The root "/" sorts before every name: it is the only component holding "/".
    bool root_a = a[i] == "/";
    bool root_b = b[i] == "/";
    if (root_a != root_b) return root_a;
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return a.size() < b.size();
}

}  // namespace

bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components_less(path_components(a.native()), path_components(b.native()));
}

void sort_paths(std::vector<std::filesystem::path>& paths) {
  // Keys are built once per path, not once per comparison. They are string_views into each path's
  // own text, so the paths are moved into sorted only after the sort has finished comparing them.
  std::vector<std::vector<std::string_view>> keys;
  keys.reserve(paths.size());
  for (const auto& path : paths) keys.push_back(path_components(path.native()));
  std::vector<std::size_t> order(paths.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return components_less(keys[x], keys[y]);
  });
  std::vector<std::filesystem::path> sorted;
  sorted.reserve(paths.size());
  for (std::size_t i : order) sorted.push_back(std::move(paths[i]));
  paths = std::move(sorted);
}

}  // namespace corvanta
