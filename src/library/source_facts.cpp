#include "library/source_facts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "library/filing.hpp"
#include "library/store.hpp"
#include "platform/files.hpp"
#include "rawscan/wholeness.hpp"

namespace corvanta {

namespace {

// How a photo's copy stands to the file at its source.
enum class Held {
  same,             // the same bytes
  copy_unfinished,  // the copy holds the start of the file's bytes
  file_unfinished,  // the file holds the start of the copy's bytes
  neither,          // anything else, or a file that cannot be read
};

// Fills `out` from `fd` up to its end: how many bytes were read, or none on
// a read error.
std::optional<std::size_t> read_up_to(int fd, std::vector<char>& out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// `copy` against `file`. One holds the start of the other's bytes when it
// ends where they part, or holds only zero bytes from there on (no longer
// than the other): space that a writer had reserved and not yet filled.
Held compare_copy(const std::filesystem::path& copy, const std::filesystem::path& file) {
  auto first = open_regular(copy, O_RDONLY);
  auto second = open_regular(file, O_RDONLY);
  if (!first || !second) return Held::neither;
  static constexpr std::size_t kChunk = 1 << 16;
  std::vector<char> x(kChunk), y(kChunk);
  const auto zeros = [](auto from, auto to) { return std::all_of(from, to, [](char c) { return c == 0; }); };
  bool parted = false;
  bool copy_zeros = true, file_zeros = true;  // each after the point where they part
  std::uint64_t copy_size = 0, file_size = 0;
  for (;;) {
    const auto nx = read_up_to(first->get(), x);
    const auto ny = read_up_to(second->get(), y);
    if (!nx || !ny) return Held::neither;
    copy_size += *nx;
    file_size += *ny;
    std::size_t from = 0;
    if (!parted) {
      const std::size_t both = std::min(*nx, *ny);
      from = static_cast<std::size_t>(std::mismatch(x.begin(), x.begin() + both, y.begin()).first - x.begin());
      parted = from < both || *nx != *ny;
    }
    if (parted) {
      copy_zeros = copy_zeros && zeros(x.begin() + from, x.begin() + *nx);
      file_zeros = file_zeros && zeros(y.begin() + from, y.begin() + *ny);
      if (!copy_zeros && !file_zeros) return Held::neither;
    }
    if (*nx == 0 && *ny == 0) break;
  }
  if (!parted) return Held::same;
  if (copy_zeros && copy_size <= file_size) return Held::copy_unfinished;
  if (file_zeros && file_size <= copy_size) return Held::file_unfinished;
  return Held::neither;
}

template <class T>
bool parse_number(std::string_view text, T& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<FileLook> look_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileLook look;
  look.size = static_cast<std::uint64_t>(st.st_size);
  look.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return look;
}

std::filesystem::path source_facts_path(const std::filesystem::path& event_root) {
  return event_data_dir(event_root) / "sources";
}

// The file: per photo four NUL-ended fields, its id, its source text, and
// the size and modification time (nanoseconds) in decimal.
SourceFacts read_source_facts(const LibraryGuard& guard, const std::filesystem::path& event_root) {
  SourceFacts facts;
  if (!guard.check_event(event_root)) return facts;
  auto text = read_file_if_exists(source_facts_path(event_root));
  if (!text || !*text) return facts;
  std::string_view rest = **text;
  auto field = [&](std::string_view& out) {
    auto end = rest.find('\0');
    if (end == std::string_view::npos) return false;
    out = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return true;
  };
  std::string_view id, source, size, modified;
  while (field(id) && field(source) && field(size) && field(modified)) {
    SourceFact fact;
    fact.source = std::string(source);
    if (!parse_number(size, fact.look.size) || !parse_number(modified, fact.look.modified_ns)) continue;
    facts.insert_or_assign(std::string(id), std::move(fact));
  }
  return facts;
}

std::expected<void, std::string> write_source_facts(const LibraryGuard& guard, const std::filesystem::path& event_root,
                                                    const SourceFacts& facts) {
  if (auto held = guard.hold_event(event_root); !held) return held;
  std::string text;
  for (const auto& [id, fact] : facts) {
    for (std::string_view part : {std::string_view(id), std::string_view(fact.source)}) {
      text += part;
      text += '\0';
    }
    text += std::to_string(fact.look.size);
    text += '\0';
    text += std::to_string(fact.look.modified_ns);
    text += '\0';
  }
  return write_atomic(source_facts_path(event_root), text);
}

SourceMatch match_source(const std::filesystem::path& event_root, const Photo& photo, const SourceFacts& facts,
                         const std::filesystem::path& file, const FileLook& now, bool& confirmed) {
  confirmed = false;
  if (auto fact = facts.find(photo.id);
      fact != facts.end() && fact->second.source == photo.source_path && fact->second.look == now) {
    return SourceMatch::same;
  }
  bool same = false;
  bool longer = false;
  bool neither = false;
  std::vector<std::filesystem::path> shorter;
  for (const auto& [folder, stored] : photo.copies) {
    auto copy = copy_path(event_root, folder, stored);
    const Held held = copy ? compare_copy(*copy, file) : Held::neither;
    switch (held) {
      case Held::same: same = true; break;
      case Held::copy_unfinished: shorter.push_back(*copy); break;
      case Held::file_unfinished: longer = true; break;
      case Held::neither: neither = true; break;
    }
  }
  if (!shorter.empty() && !neither && !longer) {
    // Only a photo imported unfinished is completed. A copy whose format
    // shows it whole already holds the whole picture: what the file holds
    // after it is no part of it, and what the photo taught stays.
    const bool whole = std::any_of(shorter.begin(), shorter.end(), [](const std::filesystem::path& copy) {
      return photo_file_wholeness(copy) == Wholeness::whole;
    });
    if (whole) {
      confirmed = true;
      return SourceMatch::same;
    }
    // A copy that a crash left short beside one already brought up still
    // completes the photo.
    return SourceMatch::grown;
  }
  // A file that holds only the start of the photo is the photo written
  // again (a transfer sent twice truncates it first), never another one.
  if (same || longer) {
    confirmed = true;
    return SourceMatch::same;
  }
  return SourceMatch::other;
}

std::optional<bool> matches_dropped_photo(const SourceFacts& facts, const std::vector<Photo>& photos,
                                          std::string_view source, const FileLook& now) {
  std::set<std::string_view> present;
  for (const Photo& photo : photos) present.insert(photo.id);
  std::optional<bool> answer;
  for (const auto& [id, fact] : facts) {
    if (fact.source != source || present.contains(id)) continue;
    if (fact.look == now) return true;
    answer = false;
  }
  return answer;
}

void prune_source_facts(SourceFacts& facts, const Catalog& catalog) {
  std::set<std::string_view> present;
  for (const Photo& photo : catalog.photos) present.insert(photo.id);
  std::set<std::string_view> retired(catalog.retired_sources.begin(), catalog.retired_sources.end());
  std::erase_if(facts, [&](const auto& entry) {
    return !present.contains(entry.first) && !retired.contains(entry.second.source);
  });
}

}  // namespace corvanta
