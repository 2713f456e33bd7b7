/*
 * Reads the EXIF orientation tag from raw bytes. jpeg_orientation walks the JPEG marker segments
 * to the first APP1 Exif block. raw_orientation first tries the bytes as TIFF and then looks for a
 * CMT1 box in an ISO media container. Both pass the TIFF bytes to tiff_orientation, which scans
 * the first image directory with TiffReader. TiffReader's u16 and u32 do not check bounds, so
 * every read is preceded by a has() check or by the 8-byte size test.
 */
#include "rawscan/orientation.hpp"

#include <algorithm>
#include <cstring>

namespace corvanta {

namespace {

constexpr std::uint16_t orientation_tag = 0x0112;
constexpr std::uint16_t type_short = 3;
constexpr std::uint16_t type_long = 4;
// Bytes of an ISO media container searched for its metadata block.
constexpr std::size_t media_search_limit = 262144;

class TiffReader {
 public:
  TiffReader(std::span<const std::uint8_t> data, bool big_endian) : data_(data), big_endian_(big_endian) {}

  // Subtracting instead of adding keeps at + count from overflowing.
  bool has(std::size_t at, std::size_t count) const { return at <= data_.size() && count <= data_.size() - at; }

  std::uint16_t u16(std::size_t at) const {
    const unsigned a = data_[at], b = data_[at + 1];
    return static_cast<std::uint16_t>(big_endian_ ? (a << 8) | b : (b << 8) | a);
  }

  std::uint32_t u32(std::size_t at) const {
    const std::uint32_t hi = u16(at), lo = u16(at + 2);
    // In little-endian order the u16 at `at` is the low half.
    return big_endian_ ? (hi << 16) | lo : (lo << 16) | hi;
  }

 private:
  std::span<const std::uint8_t> data_;
  bool big_endian_;
};

std::optional<Orientation> valid(std::uint32_t value) {
  if (value < 1 || value > 8) return std::nullopt;
  return static_cast<Orientation>(value);
}

}  // namespace

std::optional<Orientation> tiff_orientation(std::span<const std::uint8_t> tiff) {
  if (tiff.size() < 8) return std::nullopt;
  bool big_endian = false;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    big_endian = false;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    big_endian = true;
  } else {
    return std::nullopt;
  }
  const TiffReader r(tiff, big_endian);
  // 42 for TIFF; 0x4F52 and 0x5352 ("RO", "RS") and 0x55 for RAW variants
  // that keep the TIFF layout.
  const std::uint16_t magic = r.u16(2);
  if (magic != 42 && magic != 0x4F52 && magic != 0x5352 && magic != 0x55) return std::nullopt;
  // The directory offset counts from the first byte of the span.
  const std::size_t ifd = r.u32(4);
  if (!r.has(ifd, 2)) return std::nullopt;
  const std::size_t count = r.u16(ifd);
  for (std::size_t i = 0; i < count; ++i) {
    // Each entry is 12 bytes after the 2-byte count: for a directory at 8, entry 1 starts at 8 + 2
    // + 12 = 22.
    const std::size_t entry = ifd + 2 + i * 12;
    if (!r.has(entry, 12)) return std::nullopt;
    if (r.u16(entry) != orientation_tag) continue;
    const std::uint16_t type = r.u16(entry + 2);
    if (r.u32(entry + 4) == 0) return std::nullopt;  // no value
    // A single value lies in the entry itself, left-aligned.
    if (type == type_short) return valid(r.u16(entry + 8));
    if (type == type_long) return valid(r.u32(entry + 8));
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Orientation> jpeg_orientation(std::span<const std::uint8_t> jpeg) {
  const std::size_t n = jpeg.size();
  if (n < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  std::size_t pos = 2;
  // The walk stops at a scan, end or start-of-image marker, because the Exif block must come
  // before the first scan.
  while (pos + 1 < n) {
    if (jpeg[pos] != 0xFF) return std::nullopt;
    while (pos + 1 < n && jpeg[pos + 1] == 0xFF) ++pos;  // fill bytes
    if (pos + 1 >= n) return std::nullopt;
    const std::uint8_t code = jpeg[pos + 1];
    if (code == 0xDA || code == 0xD9 || code == 0xD8 || code == 0x00) return std::nullopt;
    // Restart markers and TEM carry no length field.
    if ((code >= 0xD0 && code <= 0xD7) || code == 0x01) {
      pos += 2;
      continue;
    }
    if (pos + 4 > n) return std::nullopt;
    const std::size_t length = (static_cast<std::size_t>(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
    if (length < 2) return std::nullopt;
    const std::size_t payload = pos + 4;
    // Clamping the end lets a truncated Exif block still be read; the next pos then passes n and
    // the loop ends.
    const std::size_t end = std::min(n, pos + 2 + length);
    static constexpr std::uint8_t exif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (code == 0xE1 && end - payload >= sizeof exif && std::memcmp(jpeg.data() + payload, exif, sizeof exif) == 0) {
      return tiff_orientation(jpeg.subspan(payload + sizeof exif, end - payload - sizeof exif));
    }
    pos += 2 + length;
  }
  return std::nullopt;
}

std::optional<Orientation> raw_orientation(std::span<const std::uint8_t> raw) {
  if (auto tiff = tiff_orientation(raw)) return tiff;
  // An ISO media container has "ftyp" at offset 4.
  if (raw.size() < 8 || std::memcmp(raw.data() + 4, "ftyp", 4) != 0) return std::nullopt;
  // An ISO media container keeps its image directory in a box of type CMT1;
  // the TIFF structure is the box's content, right after the type.
  const auto head = raw.first(std::min(raw.size(), media_search_limit));
  static constexpr std::uint8_t type[4] = {'C', 'M', 'T', '1'};
  const auto at = std::search(head.begin(), head.end(), std::begin(type), std::end(type));
  if (at == head.end()) return std::nullopt;
  // If "CMT1" is found at offset 100, the TIFF bytes start at 104.
  const std::size_t content = static_cast<std::size_t>(at - head.begin()) + sizeof type;
  return tiff_orientation(raw.subspan(content));
}

}  // namespace corvanta
