#include "rawscan/wholeness.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/file_pieces.hpp"

namespace corvanta {

namespace {

// Bytes at the end of a file searched for its end mark behind padding.
constexpr std::size_t tail_window = 65536;
// Zero bytes at the end of a file that show space reserved and not written
// yet (a whole file when it is shorter): a block of the file system, far more
// than the zero values that end a camera's data.
constexpr std::size_t reserved_window = 4096;
// JPEG segments (fill bytes included) or media boxes followed before giving up.
constexpr int max_steps = 4096;
// Image directories of a TIFF structure followed, and entries of one.
constexpr std::size_t max_directories = 64;
constexpr std::uint32_t max_entries = 4096;
// Values of one strip or tile list read (a longer list is left out), and of
// all lists together.
constexpr std::uint64_t max_values = 1u << 16;
constexpr std::uint64_t max_all_values = 1u << 20;

// The outcome of reading a piece: its bytes, or why there are none.
enum class Miss { none, beyond_end, failed };

class Pieces {
 public:
  Pieces(std::uint64_t size, const PieceReader& read_at) : size_(size), read_at_(read_at) {}

  std::uint64_t size() const { return size_; }
  // Whether `count` bytes at `at` lie inside the data.
  bool inside(std::uint64_t at, std::uint64_t count) const { return at <= size_ && count <= size_ - at; }

  // Exactly `count` bytes at `at` into `out`; `beyond_end` when they do not
  // all lie inside the data, `failed` when the read failed or came short.
  Miss read(std::uint64_t at, std::size_t count, std::vector<std::uint8_t>& out) const {
    if (!inside(at, count)) return Miss::beyond_end;
    out.resize(count);
    const auto got = read_at_(at, out);
    if (!got || *got != count) return Miss::failed;
    return Miss::none;
  }

 private:
  std::uint64_t size_;
  const PieceReader& read_at_;
};

Wholeness verdict_of(Miss miss) { return miss == Miss::beyond_end ? Wholeness::partial : Wholeness::unknown; }

std::uint32_t get(const std::uint8_t* p, std::size_t n, bool big_endian) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = big_endian ? i : n - 1 - i;
    value = (value << 8) | p[at];
  }
  return value;
}

// Whether the data from `from` on ends with `mark`, with only 00 and FF
// bytes after it.
Wholeness ends_with_mark(const Pieces& pieces, std::uint64_t from, std::string_view mark) {
  if (from > pieces.size()) return Wholeness::partial;
  const auto window = static_cast<std::size_t>(std::min<std::uint64_t>(tail_window, pieces.size() - from));
  std::vector<std::uint8_t> tail;
  if (const Miss miss = pieces.read(pieces.size() - window, window, tail); miss != Miss::none) return verdict_of(miss);
  std::size_t end = tail.size();
  while (end > 0 && (tail[end - 1] == 0x00 || tail[end - 1] == 0xFF)) --end;
  if (end < mark.size()) return Wholeness::partial;
  return std::equal(mark.begin(), mark.end(), tail.begin() + static_cast<std::ptrdiff_t>(end - mark.size()),
                    [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; })
             ? Wholeness::whole
             : Wholeness::partial;
}

Wholeness jpeg_wholeness(const Pieces& pieces) {
  std::uint64_t at = 2;  // after FF D8
  std::vector<std::uint8_t> head;
  for (int step = 0; step < max_steps; ++step) {
    if (const Miss miss = pieces.read(at, 2, head); miss != Miss::none) return verdict_of(miss);
    if (head[0] != 0xFF) return Wholeness::unknown;
    const std::uint8_t code = head[1];
    if (code == 0xFF) {  // a fill byte before the marker code
      ++at;
      continue;
    }
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    if (code == 0x00 || code == 0xD8 || code == 0xD9) return Wholeness::unknown;
    if (const Miss miss = pieces.read(at + 2, 2, head); miss != Miss::none) return verdict_of(miss);
    const std::uint32_t length = get(head.data(), 2, true);
    if (length < 2) return Wholeness::unknown;
    at += 2 + length;
    // The scan's data follows its header: the end marker must lie beyond,
    // never inside an earlier segment (the thumbnail of an EXIF block ends
    // with FF D9 too).
    if (code == 0xDA) return ends_with_mark(pieces, at, "\xFF\xD9");
  }
  return Wholeness::unknown;
}

Wholeness webp_wholeness(const Pieces& pieces) {
  std::vector<std::uint8_t> head;
  if (const Miss miss = pieces.read(4, 4, head); miss != Miss::none) return verdict_of(miss);
  const std::uint32_t counted = get(head.data(), 4, false);
  if (counted < 4) return Wholeness::unknown;
  return pieces.size() >= 8 + static_cast<std::uint64_t>(counted) ? Wholeness::whole : Wholeness::partial;
}

// The values of a TIFF entry of SHORT, LONG or IFD type; an entry of another
// type, or with more than `max_values`, gives none. The verdict instead when
// its values lie beyond the data or cannot be read, or when they would take
// more than is left of `budget`.
std::expected<std::vector<std::uint64_t>, Wholeness> entry_values(const Pieces& pieces, const std::uint8_t* entry,
                                                                  bool big_endian, std::uint64_t& budget) {
  const std::uint32_t type = get(entry + 2, 2, big_endian);
  const std::uint32_t count = get(entry + 4, 4, big_endian);
  const std::size_t width = type == 3 ? 2 : (type == 4 || type == 13) ? 4 : 0;
  std::vector<std::uint64_t> values;
  if (width == 0 || count == 0 || count > max_values) return values;
  if (count > budget) return std::unexpected(Wholeness::unknown);
  budget -= count;
  const std::size_t bytes = width * count;
  std::vector<std::uint8_t> stored(entry + 8, entry + 12);
  if (bytes > 4) {
    if (const Miss miss = pieces.read(get(entry + 8, 4, big_endian), bytes, stored); miss != Miss::none) {
      return std::unexpected(verdict_of(miss));
    }
  }
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) values.push_back(get(stored.data() + i * width, width, big_endian));
  return values;
}

// Every strip, tile and JPEG that the image directories point to lies inside
// the data.
Wholeness tiff_wholeness(const Pieces& pieces, bool big_endian) {
  std::vector<std::uint8_t> bytes;
  if (const Miss miss = pieces.read(4, 4, bytes); miss != Miss::none) return verdict_of(miss);
  std::vector<std::uint64_t> pending = {get(bytes.data(), 4, big_endian)};
  std::set<std::uint64_t> seen;
  std::uint64_t end = 0;
  bool pointed = false;
  std::uint64_t budget = max_all_values;
  while (!pending.empty()) {
    const std::uint64_t directory = pending.back();
    pending.pop_back();
    if (directory < 8) return Wholeness::unknown;
    if (!seen.insert(directory).second) continue;
    if (seen.size() > max_directories) return Wholeness::unknown;
    if (const Miss miss = pieces.read(directory, 2, bytes); miss != Miss::none) return verdict_of(miss);
    const std::uint32_t entries = get(bytes.data(), 2, big_endian);
    if (entries == 0 || entries > max_entries) return Wholeness::unknown;
    if (const Miss miss = pieces.read(directory + 2, entries * 12 + 4, bytes); miss != Miss::none) {
      return verdict_of(miss);
    }
    // Offsets and byte counts of strips (0x111, 0x117) and tiles (0x144,
    // 0x145), and the JPEG of a directory (0x201, 0x202).
    std::array<std::vector<std::uint64_t>, 6> lists;
    for (std::uint32_t i = 0; i < entries; ++i) {
      const std::uint8_t* entry = bytes.data() + i * 12;
      const std::uint32_t tag = get(entry, 2, big_endian);
      int list = -1;
      switch (tag) {
        case 0x111: list = 0; break;
        case 0x117: list = 1; break;
        case 0x144: list = 2; break;
        case 0x145: list = 3; break;
        case 0x201: list = 4; break;
        case 0x202: list = 5; break;
        case 0x14A: list = 6; break;  // sub-directories
        default: continue;
      }
      auto values = entry_values(pieces, entry, big_endian, budget);
      if (!values) return values.error();
      if (list == 6) {
        if (pending.size() + values->size() > max_directories) return Wholeness::unknown;
        pending.insert(pending.end(), values->begin(), values->end());
      } else {
        lists[static_cast<std::size_t>(list)] = std::move(*values);
      }
    }
    for (std::size_t pair = 0; pair < lists.size(); pair += 2) {
      const auto& starts = lists[pair];
      const auto& lengths = lists[pair + 1];
      for (std::size_t i = 0; i < std::min(starts.size(), lengths.size()); ++i) {
        end = std::max(end, starts[i] + lengths[i]);
        pointed = true;
      }
    }
    if (const std::uint32_t next = get(bytes.data() + entries * 12, 4, big_endian); next != 0) pending.push_back(next);
  }
  if (!pointed) return Wholeness::unknown;
  return pieces.size() >= end ? Wholeness::whole : Wholeness::partial;
}

// The JPEG preview, the sensor data's header and the sensor data that the
// header points to (offset and length pairs, big-endian, from byte 84).
Wholeness raf_wholeness(const Pieces& pieces) {
  std::vector<std::uint8_t> bytes;
  if (const Miss miss = pieces.read(84, 24, bytes); miss != Miss::none) return verdict_of(miss);
  std::uint64_t end = 0;
  for (std::size_t pair = 0; pair < 3; ++pair) {
    const std::uint64_t start = get(bytes.data() + pair * 8, 4, true);
    const std::uint64_t length = get(bytes.data() + pair * 8 + 4, 4, true);
    if (length != 0) end = std::max(end, start + length);
  }
  if (end == 0) return Wholeness::unknown;
  return pieces.size() >= end ? Wholeness::whole : Wholeness::partial;
}

// ISO media boxes, each counting its own bytes, follow one another up to
// exactly the end, and the media data box is among them (a file cut just
// after an earlier box ends on a box's end too).
Wholeness media_wholeness(const Pieces& pieces) {
  std::uint64_t at = 0;
  bool media_data = false;
  std::vector<std::uint8_t> bytes;
  for (int step = 0; step < max_steps; ++step) {
    if (at == pieces.size()) return media_data ? Wholeness::whole : Wholeness::partial;
    if (const Miss miss = pieces.read(at, 8, bytes); miss != Miss::none) return verdict_of(miss);
    if (std::equal(bytes.begin() + 4, bytes.end(), "mdat")) media_data = true;
    std::uint64_t length = get(bytes.data(), 4, true);
    std::uint64_t header = 8;
    if (length == 1) {  // a 64-bit length follows the type
      if (const Miss miss = pieces.read(at + 8, 8, bytes); miss != Miss::none) return verdict_of(miss);
      length = (static_cast<std::uint64_t>(get(bytes.data(), 4, true)) << 32) | get(bytes.data() + 4, 4, true);
      header = 16;
    }
    // 0: the box runs to the end of the file, whatever that is.
    if (length < header) return Wholeness::unknown;
    if (!pieces.inside(at, length)) return Wholeness::partial;
    at += length;
  }
  return Wholeness::unknown;
}

enum class Format { jpeg, png, webp, tiff_le, tiff_be, raf, media };

struct Signature {
  std::string_view bytes;  // '?' matches any byte
  Format format;
};

constexpr std::array<Signature, 11> signatures = {{
    {"\xFF\xD8\xFF", Format::jpeg},
    {"\x89PNG\r\n\x1A\n", Format::png},
    {"RIFF????WEBP", Format::webp},
    {std::string_view("II*\0", 4), Format::tiff_le},
    {std::string_view("MM\0*", 4), Format::tiff_be},
    {"IIRO", Format::tiff_le},  // Olympus
    {"IIRS", Format::tiff_le},
    {"MMOR", Format::tiff_be},
    {std::string_view("IIU\0", 4), Format::tiff_le},  // Panasonic
    {"FUJIFILMCCD-RAW ", Format::raf},
    {"????ftyp", Format::media},
}};

Wholeness format_wholeness(Format format, const Pieces& pieces) {
  switch (format) {
    case Format::jpeg: return jpeg_wholeness(pieces);
    case Format::png: return ends_with_mark(pieces, 8, std::string_view("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
    case Format::webp: return webp_wholeness(pieces);
    case Format::tiff_le: return tiff_wholeness(pieces, false);
    case Format::tiff_be: return tiff_wholeness(pieces, true);
    case Format::raf: return raf_wholeness(pieces);
    case Format::media: return media_wholeness(pieces);
  }
  return Wholeness::unknown;
}

}  // namespace

Wholeness photo_wholeness(std::uint64_t size, const PieceReader& read_at) {
  const Pieces pieces(size, read_at);
  std::vector<std::uint8_t> head;
  const auto first = static_cast<std::size_t>(std::min<std::uint64_t>(size, 16));
  if (const Miss miss = pieces.read(0, first, head); miss != Miss::none) return verdict_of(miss);

  bool could_become = false;
  std::optional<Wholeness> told;
  for (const Signature& signature : signatures) {
    const std::size_t n = std::min(head.size(), signature.bytes.size());
    bool same = true;
    for (std::size_t i = 0; i < n && same; ++i) {
      same = signature.bytes[i] == '?' || static_cast<std::uint8_t>(signature.bytes[i]) == head[i];
    }
    if (!same) continue;
    if (head.size() < signature.bytes.size()) {
      could_become = true;
      continue;
    }
    told = format_wholeness(signature.format, pieces);
    // A JPEG or PNG found whole has its end mark before any zero padding.
    if (*told == Wholeness::whole && (signature.format == Format::jpeg || signature.format == Format::png)) {
      return *told;
    }
    break;
  }
  const Wholeness verdict = told ? *told : could_become ? Wholeness::partial : Wholeness::unknown;
  if (verdict == Wholeness::partial) return verdict;
  // A writer that reserves the file's whole size first (as zero bytes) and
  // fills it in from the start leaves it ending in zero bytes until it is
  // done, while the structure at its start may already point to all its
  // size, or cannot be followed past what is written.
  const auto window = static_cast<std::size_t>(std::min<std::uint64_t>(size, reserved_window));
  std::vector<std::uint8_t> tail;
  if (const Miss miss = pieces.read(size - window, window, tail); miss != Miss::none) return verdict_of(miss);
  const bool reserved = std::all_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b == 0; });
  return reserved ? Wholeness::partial : verdict;
}

Wholeness photo_file_wholeness(const std::filesystem::path& path) {
  auto file = FilePieces::open(path);
  if (!file) return Wholeness::unknown;
  return photo_wholeness(file->size(), [&](std::uint64_t offset, std::span<std::uint8_t> out) {
    return file->read_at(offset, out);
  });
}

}  // namespace corvanta
