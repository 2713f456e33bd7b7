/*
 * Keeps a record, in the event's hidden folder, of the samples that changes to each number's
 * learned looks added and evicted, so that those changes can be taken back out of a gallery later.
 * `note_looks_change` builds the record from a number's samples before and after a change.
 * `write_taught_looks` stores it while holding the event's lock, and `read_taught_looks` loads it.
 * `take_back_taught_looks` reverses the record on a gallery. `take_back_report_looks` removes
 * looks drawn from a report's subjects that no remaining photo still shows.
 */
#include "library/taught_looks.hpp"

#include <algorithm>
#include <set>

#include "library/store.hpp"
#include "platform/files.hpp"

namespace corvanta {

namespace {

// Two samples count as one only when both embeddings match; this rule is used for every lookup and
// removal below.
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

// Drops the numbers of `touched` that have no sample left.
void drop_emptied_numbers(Gallery& gallery, const auto& touched) {
  // Numbers outside `touched` keep an empty list; only the numbers an undo worked on are pruned.
  for (auto it = gallery.numbers.begin(); it != gallery.numbers.end();) {
    it = touched(it->first) && it->second.empty() ? gallery.numbers.erase(it) : std::next(it);
  }
}

}  // namespace

std::filesystem::path taught_looks_path(const std::filesystem::path& event_root) {
  return event_data_dir(event_root) / "taught-looks.json";
}

std::optional<TaughtLooks> read_taught_looks(const LibraryGuard& guard, const std::filesystem::path& event_root) {
  // Every failure gives nullopt: a folder that is not the expected event, an unreadable or missing
  // file, or text that does not parse.
  if (!guard.check_event(event_root)) return std::nullopt;
  auto text = read_file_if_exists(taught_looks_path(event_root));
  if (!text || !*text) return std::nullopt;
  auto taught = parse_json<TaughtLooks>(**text);
  if (!taught) return std::nullopt;
  return std::move(*taught);
}

std::expected<void, std::string> write_taught_looks(const LibraryGuard& guard, const std::filesystem::path& event_root,
                                                    const TaughtLooks& taught) {
  // Takes the event's lock without waiting, so the file is written only in the folder that is
  // locked.
  if (auto held = guard.hold_event(event_root); !held) return held;
  auto text = to_pretty_json(taught);
  if (!text) return std::unexpected(std::move(text.error()));
  return write_atomic(taught_looks_path(event_root), *text);
}

void forget_taught_looks(const LibraryGuard& guard, const std::filesystem::path& event_root) {
  // Without the lock the file is left in place; a failed removal is ignored.
  if (!guard.hold_event(event_root)) return;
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
    // A sample that was added and is now gone again cancels out. For example, adding S and later
    // dropping S leaves nothing recorded, rather than S being both added and evicted.
    if (added != taught.added.numbers.end() && remove_one(added->second, sample)) continue;
    taught.evicted.numbers[number].push_back(sample);
  }
}

bool take_back_taught_looks(Gallery& gallery, const TaughtLooks& taught) {
  bool changed = false;
  for (const auto& [number, samples] : taught.added.numbers) {
    auto list = gallery.numbers.find(number);
    if (list == gallery.numbers.end()) continue;
    // Only one copy is removed per recorded addition, so any other copies of the same sample stay.
    for (const Sample& sample : samples) changed = remove_one(list->second, sample) || changed;
  }
  for (const auto& [number, samples] : taught.evicted.numbers) {
    // Creates the number's list when it is missing; if nothing is put back, the prune below erases
    // it again.
    std::vector<Sample>& list = gallery.numbers[number];
    std::vector<Sample> back;
    for (const Sample& sample : samples) {
      if (!holds(list, sample)) back.push_back(sample);
    }
    changed = changed || !back.empty();
    // Evicted samples go back at the front of the list, in their recorded order, and any already
    // present are skipped.
    list.insert(list.begin(), back.begin(), back.end());
  }
  drop_emptied_numbers(gallery, [&](const std::string& number) {
    return taught.added.numbers.contains(number) || taught.evicted.numbers.contains(number);
  });
  return changed;
}

bool take_back_report_looks(Gallery& gallery, const std::vector<Subject>& report, const std::vector<Photo>& photos) {
  std::set<std::string, std::less<>> touched;
  for (const Subject& subject : report) {
    // A number learns a subject's look as it is (library/selections.hpp).
    const auto drawn_from = [&](const auto& look) {
      return look.embedding == subject.embedding && look.face_embedding == subject.face_embedding;
    };
    // A subject counts only when the gallery holds its exact look.
    const bool taught = std::any_of(gallery.numbers.begin(), gallery.numbers.end(), [&](const auto& entry) {
      return std::any_of(entry.second.begin(), entry.second.end(), drawn_from);
    });
    if (!taught) continue;
    // A look is kept while any photo still has a subject with that same look.
    const bool held_elsewhere = std::any_of(photos.begin(), photos.end(), [&](const Photo& photo) {
      return std::any_of(photo.subjects.begin(), photo.subjects.end(), drawn_from);
    });
    if (held_elsewhere) continue;
    for (auto& [number, samples] : gallery.numbers) {
      // Every copy of the look is erased, from every number that holds one.
      if (std::erase_if(samples, drawn_from) != 0) touched.insert(number);
    }
  }
  drop_emptied_numbers(gallery, [&](const std::string& number) { return touched.contains(number); });
  return !touched.empty();
}

}  // namespace corvanta
