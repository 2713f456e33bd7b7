#include "library/taught_looks.hpp"

#include <algorithm>

#include "library/store.hpp"
#include "platform/files.hpp"

namespace corvanta {

namespace {

bool same_sample(const Sample& a, const Sample& b) {
  return a.embedding == b.embedding && a.face_embedding == b.face_embedding;
}

bool holds(const std::vector<Sample>& list, const Sample& sample) {
  return std::any_of(list.begin(), list.end(), [&](const Sample& s) { return same_sample(s, sample); });
}

// Removes the first sample equal to `sample`; true when one was there.
bool remove_one(std::vector<Sample>& list, const Sample& sample) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Sample& s) { return same_sample(s, sample); });
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

}  // namespace

std::filesystem::path taught_looks_path(const std::filesystem::path& event_root) {
  return event_data_dir(event_root) / "taught-looks.json";
}

std::optional<TaughtLooks> read_taught_looks(const std::filesystem::path& event_root) {
  auto text = read_file_if_exists(taught_looks_path(event_root));
  if (!text || !*text) return std::nullopt;
  auto taught = parse_json<TaughtLooks>(**text);
  if (!taught) return std::nullopt;
  return std::move(*taught);
}

std::expected<void, std::string> write_taught_looks(const std::filesystem::path& event_root,
                                                    const TaughtLooks& taught) {
  auto text = to_pretty_json(taught);
  if (!text) return std::unexpected(std::move(text.error()));
  return write_atomic(taught_looks_path(event_root), *text);
}

void forget_taught_looks(const std::filesystem::path& event_root) {
  (void)remove_if_exists(taught_looks_path(event_root));
}

void note_looks_change(TaughtLooks& taught, const std::string& number, const std::vector<Sample>& before,
                       const std::vector<Sample>& after) {
  for (const Sample& sample : after) {
    if (!holds(before, sample)) taught.added.numbers[number].push_back(sample);
  }
  for (const Sample& sample : before) {
    if (holds(after, sample)) continue;
    auto added = taught.added.numbers.find(number);
    if (added != taught.added.numbers.end() && remove_one(added->second, sample)) continue;
    taught.evicted.numbers[number].push_back(sample);
  }
}

bool take_back_taught_looks(Gallery& gallery, const TaughtLooks& taught) {
  bool changed = false;
  for (const auto& [number, samples] : taught.added.numbers) {
    auto list = gallery.numbers.find(number);
    if (list == gallery.numbers.end()) continue;
    for (const Sample& sample : samples) changed = remove_one(list->second, sample) || changed;
  }
  for (const auto& [number, samples] : taught.evicted.numbers) {
    std::vector<Sample>& list = gallery.numbers[number];
    std::vector<Sample> back;
    for (const Sample& sample : samples) {
      if (!holds(list, sample)) back.push_back(sample);
    }
    changed = changed || !back.empty();
    list.insert(list.begin(), back.begin(), back.end());
  }
  for (auto it = gallery.numbers.begin(); it != gallery.numbers.end();) {
    bool touched = taught.added.numbers.contains(it->first) || taught.evicted.numbers.contains(it->first);
    it = touched && it->second.empty() ? gallery.numbers.erase(it) : std::next(it);
  }
  return changed;
}

}  // namespace corvanta
