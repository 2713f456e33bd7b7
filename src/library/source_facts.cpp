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

namespace corvanta {

namespace {

// How a photo's copy stands to the file at its source.
enum class Held {
  same,     // the same bytes
  start,    // the start of them: a copy made before the file was finished
  neither,  // anything else, or a file that cannot be read
};

// `copy` against `file`. A copy that holds the start of the file's bytes and
// then only zero bytes where the file holds others is its start too: space
// that the file's writer had reserved and not yet filled.
Held compare_copy(const std::filesystem::path& copy, const std::filesystem::path& file) {
  auto first = open_regular(copy, O_RDONLY);
  auto second = open_regular(file, O_RDONLY);
  if (!first || !second) return Held::neither;
  static constexpr std::size_t kChunk = 1 << 16;
  std::vector<char> x(kChunk), y(kChunk);
  bool reserved = false;  // the copy holds only zeros from some point on
  for (;;) {
    ssize_t n = ::read(first->get(), x.data(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Held::neither;
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(n)) {
      ssize_t m = ::read(second->get(), y.data() + got, static_cast<std::size_t>(n) - got);
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) return Held::neither;
      got += static_cast<std::size_t>(m);
    }
    const auto end = x.begin() + n;
    auto differs = reserved ? x.begin() : std::mismatch(x.begin(), end, y.begin()).first;
    if (differs != end) {
      if (!std::all_of(differs, end, [](char c) { return c == 0; })) return Held::neither;
      reserved = true;
    }
    if (n == 0) {
      if (reserved) return Held::start;
      char extra;
      ssize_t m;
      do m = ::read(second->get(), &extra, 1);
      while (m < 0 && errno == EINTR);
      if (m < 0) return Held::neither;
      return m == 0 ? Held::same : Held::start;
    }
  }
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
SourceFacts read_source_facts(const std::filesystem::path& event_root) {
  SourceFacts facts;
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

std::expected<void, std::string> write_source_facts(const std::filesystem::path& event_root,
                                                    const SourceFacts& facts) {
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
  bool shorter = false;
  bool neither = false;
  for (const auto& [folder, stored] : photo.copies) {
    auto copy = copy_path(event_root, folder, stored);
    auto look = copy ? look_of(*copy) : std::nullopt;
    const Held held = look && look->size <= now.size ? compare_copy(*copy, file) : Held::neither;
    (held == Held::same ? same : held == Held::start ? shorter : neither) = true;
  }
  // A copy that a crash left short beside one already brought up still
  // completes the photo.
  if (shorter && !neither) return SourceMatch::grown;
  if (same) {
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
