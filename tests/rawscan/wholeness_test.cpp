#include "rawscan/wholeness.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "quality/fixtures.hpp"

namespace corvanta {
namespace {

using testing::append;
using testing::Bytes;

const char* name_of(Wholeness w) {
  switch (w) {
    case Wholeness::whole: return "whole";
    case Wholeness::partial: return "partial";
    case Wholeness::unknown: return "unknown";
  }
  return "?";
}

// The verdict on the first `size` bytes of `bytes`, read from memory.
Wholeness verdict(const Bytes& bytes, std::size_t size) {
  return photo_wholeness(size, [&](std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset >= size) return std::expected<std::size_t, std::string>(0);
    const std::size_t n = std::min<std::uint64_t>(out.size(), size - offset);
    std::memcpy(out.data(), bytes.data() + offset, n);
    return std::expected<std::size_t, std::string>(n);
  });
}
Wholeness verdict(const Bytes& bytes) { return verdict(bytes, bytes.size()); }

Bytes text(std::string_view t) { return Bytes(t.begin(), t.end()); }

Bytes with(Bytes bytes, const Bytes& more) {
  append(bytes, more);
  return bytes;
}

// Every proper start of a whole file is partial: a transfer may stall after
// any byte.
void expect_every_start_partial(const Bytes& whole) {
  ASSERT_EQ(verdict(whole), Wholeness::whole);
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const Wholeness w = verdict(whole, size);
    if (w != Wholeness::partial) {
      ADD_FAILURE() << "the first " << size << " of " << whole.size() << " bytes are " << name_of(w);
      return;
    }
  }
}

Bytes camera_jpeg(bool progressive) {
  testing::JpegSpec thumbnail;
  thumbnail.width = 16;
  thumbnail.height = 12;
  testing::JpegSpec spec;
  spec.width = 64;
  spec.height = 48;
  spec.pixel = testing::noise(5);
  spec.progressive = progressive;
  spec.restart_rows = 1;
  // The EXIF block holds a thumbnail, which ends with FF D9 too.
  spec.app1 = {testing::exif_payload("2026:01:02 03:04:05", testing::make_jpeg(thumbnail))};
  return testing::make_jpeg(spec);
}

TEST(Wholeness, JpegAndPngEndWithTheirEndMarkBehindPadding) {
  const Bytes baseline = camera_jpeg(false);
  const Bytes progressive = camera_jpeg(true);
  const Bytes png = testing::make_rgb_png(20, 10, testing::pattern());
  for (const Bytes* whole : {&baseline, &progressive, &png}) {
    SCOPED_TRACE(whole->size());
    expect_every_start_partial(*whole);
    EXPECT_EQ(verdict(with(*whole, Bytes(3000, 0x00))), Wholeness::whole);
    EXPECT_EQ(verdict(with(*whole, Bytes(17, 0xFF))), Wholeness::whole);
    // Data after the end (a phone's trailer) looks unfinished.
    EXPECT_EQ(verdict(with(*whole, text("SEFHxxxxSEFT"))), Wholeness::partial);
    EXPECT_EQ(verdict(with(*whole, Bytes(70000, 0x00))), Wholeness::partial);  // padding beyond 64 KiB
  }
}

// A little TIFF structure: the header, then directories of (tag, type,
// values) entries placed where asked, and data up to `size`.
struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;  // 3 SHORT, 4 LONG
  std::vector<std::uint32_t> values;
  std::uint32_t stored_at = 0;  // where values that do not fit in the entry go
};

void put(Bytes& b, std::size_t at, std::uint32_t value, std::size_t width, bool big_endian) {
  if (b.size() < at + width) b.resize(at + width);
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t shift = 8 * (big_endian ? width - 1 - i : i);
    b[at + i] = static_cast<std::uint8_t>(value >> shift);
  }
}

void put_directory(Bytes& b, std::uint32_t at, const std::vector<TiffEntry>& entries, std::uint32_t next,
                   bool big_endian) {
  put(b, at, static_cast<std::uint32_t>(entries.size()), 2, big_endian);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TiffEntry& e = entries[i];
    const std::size_t p = at + 2 + i * 12;
    const std::size_t width = e.type == 3 ? 2 : 4;
    put(b, p, e.tag, 2, big_endian);
    put(b, p + 2, e.type, 2, big_endian);
    put(b, p + 4, static_cast<std::uint32_t>(e.values.size()), 4, big_endian);
    const bool inline_values = width * e.values.size() <= 4;
    if (!inline_values) put(b, p + 8, e.stored_at, 4, big_endian);
    for (std::size_t v = 0; v < e.values.size(); ++v) {
      put(b, (inline_values ? p + 8 : e.stored_at) + v * width, e.values[v], width, big_endian);
    }
  }
  put(b, at + 2 + entries.size() * 12, next, 4, big_endian);
}

Bytes tiff(bool big_endian, std::size_t size, std::uint32_t last_strip = 250) {
  Bytes b = big_endian ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
  put(b, 4, 8, 4, big_endian);
  // The first directory: a preview strip and a thumbnail JPEG, then the next
  // directory; that one points to a sub-directory holding the sensor data in
  // three strips listed away from the entries.
  put_directory(b, 8, {{0x111, 4, {200}}, {0x117, 4, {100}}, {0x201, 4, {300}}, {0x202, 4, {50}}}, 64, big_endian);
  put_directory(b, 64, {{0x14A, 4, {100}}}, 0, big_endian);
  put_directory(b, 100, {{0x111, 4, {400, 600, 800}, 150}, {0x117, 3, {200, 200, last_strip}, 170}}, 0, big_endian);
  b.resize(std::max(b.size(), size), 0x5A);
  return b;
}

TEST(Wholeness, RawFilesHoldWhatTheirStructurePointsTo) {
  for (bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian);
    const Bytes whole = tiff(big_endian, 1050);  // the last strip ends at 800 + 250
    expect_every_start_partial(whole);
    EXPECT_EQ(verdict(tiff(big_endian, 1200)), Wholeness::whole);
  }
  // Olympus and Panasonic headers hold the same structure.
  Bytes olympus = tiff(false, 1050);
  olympus[2] = 'R';
  olympus[3] = 'O';
  EXPECT_EQ(verdict(olympus), Wholeness::whole);
  EXPECT_EQ(verdict(olympus, 1049), Wholeness::partial);

  // CR3: ISO media boxes, one with a 64-bit length, up to exactly the end.
  Bytes media;
  auto box = [&](const char* type, std::size_t length, bool large) {
    const std::size_t at = media.size();
    put(media, at, large ? 1 : static_cast<std::uint32_t>(length), 4, true);
    media.insert(media.end(), type, type + 4);
    if (large) {
      put(media, at + 8, 0, 4, true);
      put(media, at + 12, static_cast<std::uint32_t>(length), 4, true);
    }
    media.resize(at + length, 0x11);
  };
  box("ftyp", 24, false);
  box("moov", 300, false);
  box("mdat", 900, true);
  expect_every_start_partial(media);
  EXPECT_EQ(verdict(with(media, Bytes(3, 0))), Wholeness::partial);  // a box begun

  // RAF: the preview, the sensor header and the sensor data the header
  // points to.
  Bytes raf = text("FUJIFILMCCD-RAW 0201FF383501");
  raf.resize(84, 0);
  for (std::uint32_t value : {200u, 300u, 500u, 100u, 600u, 1000u}) put(raf, raf.size(), value, 4, true);
  raf.resize(1600, 0x22);
  expect_every_start_partial(raf);
}

TEST(Wholeness, WebpHoldsWhatItsHeaderCounts) {
  Bytes webp = text("RIFF");
  put(webp, 4, 4 + 8 + 20, 4, false);
  append(webp, text("WEBPVP8 "));
  put(webp, 16, 20, 4, false);
  webp.resize(40, 0x33);
  expect_every_start_partial(webp);
  EXPECT_EQ(verdict(with(webp, Bytes(5, 0x44))), Wholeness::whole);
}

// Some transfer tools and cameras reserve a file's whole size first (as zero
// bytes) and then fill it in from the start: until the writer is done, the
// file ends in zero bytes, whatever its first bytes already tell.
TEST(Wholeness, AFileReservedAtItsFullSizeIsUnfinishedUntilItsEndIsWritten) {
  testing::JpegSpec spec;
  spec.width = 160;
  spec.height = 120;
  spec.pixel = testing::noise(9);
  spec.app1 = {testing::exif_payload("2026:01:02 03:04:05", camera_jpeg(false))};
  const Bytes jpeg = testing::make_jpeg(spec);
  const Bytes png = testing::make_rgb_png(90, 90, testing::noise(4));
  // The sensor data ends at 800 + 20000.
  const Bytes raw = tiff(false, 20800, 20000);
  Bytes media;
  for (const auto& [type, length] : {std::pair{"ftyp", 24u}, {"moov", 3000u}, {"mdat", 20000u}}) {
    const std::size_t at = media.size();
    put(media, at, length, 4, true);
    media.insert(media.end(), type, type + 4);
    media.resize(at + length, 0x11);
  }
  Bytes raf = text("FUJIFILMCCD-RAW 0201FF383501");
  raf.resize(84, 0);
  for (std::uint32_t value : {200u, 3000u, 3300u, 100u, 3400u, 20000u}) put(raf, raf.size(), value, 4, true);
  raf.resize(23400, 0x22);
  Bytes webp = text("RIFF");
  put(webp, 4, 20000, 4, false);
  append(webp, text("WEBPVP8 "));
  webp.resize(20008, 0x33);

  for (const Bytes* whole : std::vector<const Bytes*>{&jpeg, &png, &raw, &media, &raf, &webp}) {
    SCOPED_TRACE(std::string(whole->begin(), whole->begin() + 4));
    ASSERT_GT(whole->size(), 8192u);
    ASSERT_EQ(name_of(verdict(*whole)), std::string("whole"));
    // Stalled after any byte but its last few thousand (every byte of the
    // first structures, then a sample).
    Bytes reserved(whole->size(), 0);
    const auto at = [](const Bytes& b, std::size_t i) { return b.begin() + static_cast<std::ptrdiff_t>(i); };
    for (std::size_t written = 0, filled = 0; written + 4096 <= whole->size(); written += written < 4096 ? 1 : 31) {
      std::copy(at(*whole, filled), at(*whole, written), reserved.begin() + static_cast<std::ptrdiff_t>(filled));
      filled = written;
      const Wholeness w = verdict(reserved);
      if (w != Wholeness::partial) {
        ADD_FAILURE() << "written " << written << " of " << whole->size() << " bytes: " << name_of(w);
        break;
      }
    }
  }
  // A file of nothing but zero bytes is no photo yet, whatever its size.
  EXPECT_EQ(name_of(verdict(Bytes(100, 0))), std::string("partial"));
  EXPECT_EQ(name_of(verdict(Bytes(100000, 0))), std::string("partial"));

  // Camera files that end in a shorter run of zero bytes stay whole: a JPEG's
  // padding, sensor data whose last values are zero.
  EXPECT_EQ(verdict(with(jpeg, Bytes(3000, 0))), Wholeness::whole);
  EXPECT_EQ(verdict(with(jpeg, Bytes(20000, 0))), Wholeness::whole);  // behind the end mark
  EXPECT_EQ(verdict(with(png, Bytes(20000, 0))), Wholeness::whole);
  Bytes dark = raw;
  std::fill(dark.end() - 4000, dark.end(), 0);
  EXPECT_EQ(verdict(dark), Wholeness::whole);
}

TEST(Wholeness, WhatCannotBeToldIsUnknown) {
  struct Case {
    Bytes bytes;
    Wholeness expected;
  };
  const std::vector<Case> cases = {
      {text("first photo of the day"), Wholeness::unknown},  // no format of ours
      {Bytes{0xFF, 0xD8, 0xFF, 0xD9}, Wholeness::unknown},   // no scan
      {Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01}, Wholeness::unknown},  // a length below 2
      {Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'x'}, Wholeness::partial},
      {with(text("II*"), Bytes{0, 0, 0, 0, 0}), Wholeness::unknown},  // no directory
      {with(text("II*"), Bytes{0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}),
       Wholeness::unknown},  // a directory pointing to no data
      {with(with(text("RIFF"), Bytes{2, 0, 0, 0}), text("WEBP")), Wholeness::unknown},  // counts too little
      // Shorter than what tells the format: it may still become a photo.
      {Bytes{}, Wholeness::partial},
      {Bytes{0xFF, 0xD8}, Wholeness::partial},
      {text("FUJIFILM"), Wholeness::partial},
      {text("abc"), Wholeness::partial},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bytes.begin(), c.bytes.end()));
    EXPECT_EQ(name_of(verdict(c.bytes)), std::string(name_of(c.expected)));
  }

  // A directory that points to itself is followed once.
  Bytes loop = tiff(false, 1050);
  put(loop, 8 + 2 + 4 * 12, 8, 4, false);
  EXPECT_EQ(verdict(loop), Wholeness::whole);

  // A structure pointing to more directories than any camera writes is not
  // followed.
  Bytes many = {'I', 'I', 42, 0};
  put(many, 4, 8, 4, false);
  put_directory(many, 8, {{0x111, 4, {380}}, {0x117, 4, {10}}, {0x14A, 4, std::vector<std::uint32_t>(65, 8), 100}},
                0, false);
  many.resize(400, 0);
  EXPECT_EQ(verdict(many), Wholeness::unknown);

  // A read that fails tells nothing.
  const Bytes jpeg = camera_jpeg(false);
  const auto failing = [&](std::uint64_t offset,
                           std::span<std::uint8_t> out) -> std::expected<std::size_t, std::string> {
    if (offset > 0) return std::unexpected(std::string("Input/output error (os error 5)"));
    std::memcpy(out.data(), jpeg.data(), out.size());
    return out.size();
  };
  EXPECT_EQ(photo_wholeness(jpeg.size(), failing), Wholeness::unknown);
}

TEST(Wholeness, FilesAreReadInPieces) {
  testing::TempDir dir;
  const Bytes jpeg = camera_jpeg(false);
  testing::write_file(dir / "whole.jpg", jpeg);
  testing::write_file(dir / "part.jpg", Bytes(jpeg.begin(), jpeg.end() - 100));
  EXPECT_EQ(photo_file_wholeness(dir / "whole.jpg"), Wholeness::whole);
  EXPECT_EQ(photo_file_wholeness(dir / "part.jpg"), Wholeness::partial);
  EXPECT_EQ(photo_file_wholeness(dir / "missing.jpg"), Wholeness::unknown);
  EXPECT_EQ(photo_file_wholeness(dir.path()), Wholeness::unknown);
  // A named pipe is not waited on.
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  EXPECT_EQ(photo_file_wholeness(dir / "pipe.jpg"), Wholeness::unknown);
}

}  // namespace
}  // namespace corvanta
