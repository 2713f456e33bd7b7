#pragma once
// Whether the file at a photo's source path is still that photo. A card is
// reused (cameras restart at IMG_0001) and a tethered session starts its
// names over, so the same source text can later name another picture. A
// file counts as the photo only when it still is: it looks as it did when
// the photo was imported or last confirmed (same size and modification
// time), or else it has the same size and the same bytes as one of the
// photo's copies. A file that has grown since, each copy of the photo
// holding the start of its bytes, is the photo's file completed (a camera's
// transfer that stalled went on): the photo's copies are to be brought up
// to it. So is a file of the same size whose copies hold the start of its
// bytes and then zero bytes where it now holds others (a writer that
// reserved the file's whole size first filled it in). Only copies that were
// unfinished are completed: a copy whose format shows it whole
// (rawscan/wholeness.hpp) holds the whole picture already, and bytes added
// after it later (a trailer) leave the photo, and what it taught, as they
// are: the file still counts as the photo. The other way round,
// a file that holds the start of a copy's bytes (and perhaps zeros after
// them) is the photo itself being written again: a transfer sent a second
// time truncates the file first.
//
// What a source looked like is kept per photo in the event's hidden folder
// ("sources"), so that the check costs one stat per file on every watch
// poll; bytes are compared only when that look changed (or is not known,
// for photos imported before looks were kept). Facts of photos that left
// the catalog are kept while their source is retired, so that a retired
// source is skipped only while it still holds the dropped photo; a retired
// source whose dropped photo's look is not known stays skipped.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"

namespace corvanta {

class LibraryGuard;

// What a file looked like: its size and modification time.
struct FileLook {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileLook&) const = default;
};

// The look of a regular file (links followed); none when it is not one or
// cannot be examined.
std::optional<FileLook> look_of(const std::filesystem::path& file);

struct SourceFact {
  std::string source;
  FileLook look;
};
using SourceFacts = std::map<std::string, SourceFact, std::less<>>;  // photo id -> fact

std::filesystem::path source_facts_path(const std::filesystem::path& event_root);
// The facts; none known when the file is missing or cannot be read, or when
// the folder is not the event's (`LibraryGuard::check_event`). Entries that
// do not parse are left out.
SourceFacts read_source_facts(const LibraryGuard& guard, const std::filesystem::path& event_root);
// Written by the holder of the event's lock only (`LibraryGuard::hold_event`).
std::expected<void, std::string> write_source_facts(const LibraryGuard& guard, const std::filesystem::path& event_root,
                                                    const SourceFacts& facts);

// How the file at a photo's source stands to the photo.
enum class SourceMatch {
  other,  // another picture, or nothing of the photo to compare it with
  same,   // the photo itself
  grown,  // the photo's file completed since its copies were made
};

// How `file` (looking as `now`) stands to the photo: the same when its fact
// matches (nothing is read), when one of its copies has its size and bytes,
// or when it holds the start of a copy's bytes, or when a copy that holds
// the start of its bytes is whole by its format; grown when every copy
// holds the start of its bytes and one at least is shorter, or ends in
// zeros where the file holds other bytes, and none of those looks whole (a
// copy that cannot be read, or holds anything else, rules this out);
// otherwise another picture. `confirmed` is
// set when the bytes were compared and showed the same photo (the fact is
// then worth refreshing).
SourceMatch match_source(const std::filesystem::path& event_root, const Photo& photo, const SourceFacts& facts,
                         const std::filesystem::path& file, const FileLook& now, bool& confirmed);

// Whether `now` is the look remembered for a photo no longer in the
// catalog that came from `source`; none when no such photo's look is known.
std::optional<bool> matches_dropped_photo(const SourceFacts& facts, const std::vector<Photo>& photos,
                                          std::string_view source, const FileLook& now);

// Keeps the facts of the catalog's photos, and of dropped photos whose
// source is retired.
void prune_source_facts(SourceFacts& facts, const Catalog& catalog);

}  // namespace corvanta
