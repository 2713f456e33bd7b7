/*
 * Covers the raw-file scanning helpers: telling raw and photo files apart by extension, and
 * finding the largest decodable JPEG embedded in a raw file. It also covers scanning for a
 * capture-time text, formatting a file's modification time, and reading orientation from TIFF
 * directories, JPEG EXIF blocks and raw containers. Inputs are built byte by byte or with the
 * testing helpers. Many cases cut or damage them to check that each reader either refuses or
 * returns the right value. One test bounds the search's run time on inputs built so that a
 * separate walk per start marker would repeat shared work.
 */
#include "rawscan/rawscan.hpp"
#include "rawscan/orientation.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <random>

#include "quality/fixtures.hpp"

namespace corvanta {
namespace {

using testing::append;
using testing::Bytes;
using testing::JpegSpec;
using testing::make_jpeg;

std::span<const std::uint8_t> view(const Bytes& b) { return {b.data(), b.size()}; }

// Uses the helper's default pixels; only size and coding matter to these tests.
Bytes preview_jpeg(std::uint32_t w, std::uint32_t h, bool progressive = false) {
  JpegSpec spec;
  spec.width = w;
  spec.height = h;
  spec.progressive = progressive;
  return make_jpeg(spec);
}

// Offset of `needle` inside `hay`, for checking which run was picked.
std::size_t find(const Bytes& hay, const Bytes& needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
  // An absent needle gives size_t(-1), which matches no real offset, so a comparison against it
  // fails.
  return it == hay.end() ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(it - hay.begin());
}

TEST(RawFiles, ExtensionsAreToldByTheFinalComponent) {
  struct Case {
    const char* path;
    bool raw;
    bool photo;
  };
  // Only the last path component counts, so a directory named card.cr2 does not. A name that is
  // only a dot and extension (.cr2), or that ends in a dot, has no extension, while .hidden.cr2
  // does. Matching ignores case, tif is neither raw nor photo, and a trailing .txt hides .jpg.
  const Case cases[] = {
      {"/card/IMG_0001.CR2", true, true}, {"/card/a.cr3", true, true},  {"x.NeF", true, true},
      {"x.arw", true, true},              {"x.raf", true, true},        {"x.rw2", true, true},
      {"x.orf", true, true},              {"x.dng", true, true},        {"x.pef", true, true},
      {"x.srw", true, true},              {"x.jpg", false, true},       {"x.JPEG", false, true},
      {"x.png", false, true},             {"x.webp", false, true},      {"x.tif", false, false},
      {"/card/.cr2", false, false},       {"/card/cr2", false, false},  {"/card.cr2/file", false, false},
      {"/card/x.", false, false},         {"/card/.hidden.cr2", true, true}, {"x.jpg.txt", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_raw_file(c.path), c.raw) << c.path;
    EXPECT_EQ(is_photo_file(c.path), c.photo) << c.path;
  }
  // The extension is the text after the last dot, with its case kept; a leading dot alone does not
  // start one.
  EXPECT_EQ(file_extension("a.b.JPG"), "JPG");
  EXPECT_EQ(file_extension(".profile"), std::nullopt);
}

TEST(EmbeddedJpeg, PreviewIsPreferredOverTheLosslessSensorData) {
  const Bytes preview = preview_jpeg(64, 48);
  // The lossless stream is four times the preview's size. Picking the preview shows such streams
  // are not candidates at any size.
  const Bytes sensor = testing::lossless_stream(preview.size() * 4);
  const Bytes file = testing::tiff_like({preview, sensor});
  const auto run = find_embedded_jpeg_run(view(file));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->offset, find(file, preview));
  EXPECT_EQ(run->length, preview.size());
  EXPECT_EQ(find_embedded_jpeg(view(file)), preview);
}

TEST(EmbeddedJpeg, APreviewHoldingItsOwnThumbnailIsTakenWhole) {
  const Bytes thumb = preview_jpeg(8, 8);
  JpegSpec spec;
  spec.width = 96;
  spec.height = 64;
  spec.app1 = {testing::exif_payload("2023:07:01 10:20:30", thumb)};
  const Bytes preview = make_jpeg(spec);
  // The thumbnail appears twice, alone and nested in the preview's EXIF block. The answer is the
  // whole preview, neither the nested copy nor a run cut at its inner markers.
  const Bytes file = testing::tiff_like({thumb, preview});
  EXPECT_EQ(find_embedded_jpeg(view(file)), preview);
}

TEST(EmbeddedJpeg, RunsThatNoDecoderHereReadsDoNotCount) {
  // FF D8 FF D9, a stream without its end marker, random bytes, a lossless
  // stream alone: no preview.
  std::mt19937 rng(42);
  Bytes random(200000);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  Bytes truncated = preview_jpeg(32, 32);
  // Dropping the last 40 bytes removes the end marker.
  truncated.resize(truncated.size() - 40);
  // In order: empty, a lone FF, start and end with nothing between, a cut preview, noise, a
  // lossless stream alone, and zeros.
  const std::vector<Bytes> cases = {
      {},
      {0xFF},
      {0xFF, 0xD8, 0xFF, 0xD9},
      testing::tiff_like({truncated}),
      random,
      testing::lossless_stream(5000),
      Bytes(1000, 0),
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_FALSE(find_embedded_jpeg(view(cases[i]))) << "case " << i;
  }
}

TEST(EmbeddedJpeg, LargestWinsAndTheEarliestOfEqualOnes) {
  const Bytes a = preview_jpeg(32, 32);
  const Bytes b = a;  // same length
  const Bytes big = preview_jpeg(64, 64, /*progressive=*/true);
  {
    const Bytes file = testing::tiff_like({a, b});
    const auto run = find_embedded_jpeg_run(view(file));
    ASSERT_TRUE(run);
    // Of two runs of equal length, the first in the file wins.
    EXPECT_EQ(run->offset, find(file, a));
  }
  {
    const Bytes file = testing::tiff_like({a, big});
    const auto run = find_embedded_jpeg_run(view(file));
    ASSERT_TRUE(run);
    // The larger run wins even though it comes second.
    EXPECT_EQ(run->offset, find(file, big));
    EXPECT_EQ(run->length, big.size());
  }
  // A run directly at the start and one at the very end of the data.
  Bytes tight = a;
  append(tight, big);
  const auto run = find_embedded_jpeg_run(view(tight));
  ASSERT_TRUE(run);
  // a sits at offset 0 and big ends on the last byte, so runs touching both ends are found; big,
  // being larger, is picked at a.size().
  EXPECT_EQ(run->offset, a.size());
}

TEST(EmbeddedJpeg, CraftedFilesStayLinear) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  // 30 MB of FF D8.
  Bytes soi(30u << 20);
  for (std::size_t i = 0; i < soi.size(); i += 2) {
    soi[i] = 0xFF;
    soi[i + 1] = 0xD8;
  }
  // Every byte pair is a start marker, yet none leads to a whole stream.
  EXPECT_FALSE(find_embedded_jpeg_run(view(soi)));

  // Thousands of starts whose first segment jumps to one long shared chain of
  // small segments, and thousands whose scan jumps into one long stretch of
  // entropy-coded data: a walk per start would repeat the shared part.
  constexpr std::size_t starts = 4000;
  constexpr std::size_t head = starts * 6;
  const auto headers = [&](std::uint8_t code, std::size_t spread) {
    Bytes out(head, 0);
    for (std::size_t k = 0; k < starts; ++k) {
      const std::size_t at = k * 6;
      // The segment length counts from its own two length bytes at at + 4, so the next marker lies
      // at head + (k % 16) · spread. For k = 0 the length is 24000 − 4 = 23996, landing at 24000.
      // For k = 1 it is 23994 from offset 10, landing at 24004. All sixteen targets fit a 16-bit
      // length.
      const std::size_t length = head + (k % 16) * spread - (at + 4);
      out[at] = 0xFF;
      out[at + 1] = 0xD8;
      out[at + 2] = 0xFF;
      out[at + 3] = code;
      out[at + 4] = static_cast<std::uint8_t>(length >> 8);
      out[at + 5] = static_cast<std::uint8_t>(length & 0xFF);
    }
    return out;
  };
  // Spread 4 lands each start on a segment boundary of the chain built below.
  Bytes chain = headers(0xE1, 4);
  const std::size_t chain_start = chain.size();
  chain.resize(chain_start + 4 * 2000000);
  // Every four bytes are a comment marker FF FE with length 2, an empty segment whose successor
  // starts four bytes on. There are two million of them, with no end.
  for (std::size_t at = chain_start; at < chain.size(); at += 4) {
    chain[at] = 0xFF;
    chain[at + 1] = 0xFE;
    chain[at + 2] = 0x00;
    chain[at + 3] = 0x02;
  }
  EXPECT_FALSE(find_embedded_jpeg_run(view(chain)));
  // DA is the scan marker, and spread 3 lands each start inside the filler that follows.
  Bytes scans = headers(0xDA, 3);
  scans.resize(scans.size() + (8u << 20), 0x11);  // entropy-coded data that never ends
  EXPECT_FALSE(find_embedded_jpeg_run(view(scans)));
  // The time bound covers all three searches together.
  EXPECT_LT(clock::now() - start, std::chrono::seconds(20));
}

TEST(CaptureText, ScanTakesTheFirstAcceptedWindowInTheFirst256KiB) {
  // Accepts any window that does not begin with 0000.
  const auto accept_all_but_zero = [](std::string_view t) { return t.substr(0, 4) != "0000"; };
  const auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  struct Case {
    Bytes bytes;
    std::optional<std::string> want;
  };
  // capture_scan_limit − 19 filler bytes plus the 19-character window end exactly on the limit's
  // last byte. One more filler byte pushes the window's end past it, so only windows wholly inside
  // the limit are seen.
  Bytes at_limit(capture_scan_limit - 19, 'x');
  append(at_limit, text("2024:01:02 03:04:05"));  // last byte at 262143
  Bytes past_limit(capture_scan_limit - 18, 'x');
  append(past_limit, text("2024:01:02 03:04:05"));  // last byte at 262144
  std::vector<Case> cases;
  cases.push_back({text("2024:01:02 03:04:05"), "2024:01:02 03:04:05"});
  // One character short of a full window.
  cases.push_back({text("2024:01:02 03:04:0"), std::nullopt});
  // The rejected zero window is skipped and scanning goes on to the next one.
  cases.push_back({text("0000:00:00 00:00:00 ... 2023:07:01 10:20:30"), "2023:07:01 10:20:30"});
  // The date needs colons and a single space before the time; dashes or a T do not match.
  cases.push_back({text("2024-01-02 03:04:05"), std::nullopt});
  cases.push_back({text("2024:01:02T03:04:05"), std::nullopt});
  // No boundary is needed before the window, so it is found one byte in.
  cases.push_back({text("12024:01:02 03:04:05"), "2024:01:02 03:04:05"});
  cases.push_back({at_limit, "2024:01:02 03:04:05"});
  cases.push_back({past_limit, std::nullopt});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(find_capture_text(view(cases[i].bytes), accept_all_but_zero), cases[i].want) << "case " << i;
  }
}

TEST(CaptureText, FileTimeIsTheModificationTimeInUtc) {
  testing::TempDir dir;
  const auto path = dir / "a.jpg";
  testing::write_file(path, "x");
  // UTIME_OMIT leaves the access time alone; only the modification time is set, to a whole second.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(file_time_text(path), "2023:11:14 22:13:20");
  // A missing file gives an empty string rather than no value.
  EXPECT_EQ(file_time_text(dir / "missing.jpg"), "");
}

// Takes its argument by value, so each case edits its own copy.
Bytes with_value_at(Bytes b, std::size_t at, std::uint8_t value) {
  b[at] = value;
  return b;
}

TEST(Orientation, TiffDirectoryEntryIsReadOnlyWhenWhole) {
  const Bytes le6 = testing::tiff_with_orientation(6);
  struct Case {
    const char* name;
    Bytes tiff;
    std::optional<Orientation> want;
  };
  // Bytes 2 and 3 set to RO give a raw variant magic that is read like the usual one.
  Bytes orf = le6;
  orf[2] = 'R';
  orf[3] = 'O';
  Bytes far_directory = le6;
  // Byte 4 is the low byte of the little-endian first-directory offset.
  far_directory[4] = 0xF0;  // first directory at 0xF0 + 8 > size
  Bytes many_entries = le6;
  // Byte 8 is the low byte of the entry count.
  many_entries[8] = 0xFF;  // 255 entries announced, two present
  // In this layout, bytes 0–1 hold the byte order, 2–3 the magic, 4–7 the directory offset and 8–9
  // the entry count, followed by 12-byte entries. So the first entry's tag is at 10, its type at
  // 12 and its count at 14. 0x10006 is refused although its low 16 bits are 6, so values are not
  // truncated.
  const std::vector<Case> cases = {
      {"little-endian short", le6, 6},
      {"big-endian short", testing::tiff_with_orientation(8, true), 8},
      {"long", testing::tiff_with_orientation(3, false, true), 3},
      {"big-endian long", testing::tiff_with_orientation(5, true, true), 5},
      {"after other entries", testing::tiff_with_orientation(7, true, false, 9), 7},
      {"RAW variant magic", orf, 6},
      {"value 0", testing::tiff_with_orientation(0), std::nullopt},
      {"value 9", testing::tiff_with_orientation(9), std::nullopt},
      {"long above 16 bits", testing::tiff_with_orientation(0x10006, false, true), std::nullopt},
      {"text type", with_value_at(le6, 12, 2), std::nullopt},
      {"no value", with_value_at(le6, 14, 0), std::nullopt},
      {"unknown byte order", with_value_at(le6, 0, 'M'), std::nullopt},
      {"wrong magic", with_value_at(le6, 2, 43), std::nullopt},
      {"directory past the end", far_directory, std::nullopt},
      {"another tag", with_value_at(le6, 10, 0x13), std::nullopt},
      {"more entries than bytes", many_entries, 6},
      {"empty", Bytes{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tiff_orientation(view(c.tiff)), c.want) << c.name;
  // Every shorter copy is refused or read right, never read past its end
  // (checked by the sanitizer build: each copy is a buffer of its own).
  const Bytes be = testing::tiff_with_orientation(2, true, false, 4);
  for (std::size_t n = 0; n < be.size(); ++n) {
    const Bytes cut(be.begin(), be.begin() + static_cast<std::ptrdiff_t>(n));
    const auto got = tiff_orientation(view(cut));
    EXPECT_TRUE(!got || *got == 2) << n;
    EXPECT_EQ(got.has_value(), n >= 8 + 2 + 5 * 12) << n;
  }
}

TEST(Orientation, JpegExifBlockBeforeTheScan) {
  JpegSpec spec;
  spec.width = 24;
  spec.height = 16;
  // A non-EXIF APP1 block comes first and must be skipped to reach the tag in the second.
  Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0};
  spec.app1 = {xmp, testing::exif_orientation_payload(6)};
  const Bytes tagged = make_jpeg(spec);
  EXPECT_EQ(jpeg_orientation(view(tagged)), 6);
  spec.app1 = {testing::exif_payload("2024:05:06 14:03:59")};
  EXPECT_EQ(jpeg_orientation(view(make_jpeg(spec))), std::nullopt);  // Exif without the tag
  spec.app1 = {};
  const Bytes untagged = make_jpeg(spec);
  EXPECT_EQ(jpeg_orientation(view(untagged)), std::nullopt);
  // A tag that only appears after the first scan is image data, not EXIF.
  Bytes late = untagged;
  // Dropping the final two bytes, the end marker of a well-formed JPEG, and appending the payload
  // places it after the scan.
  late.resize(late.size() - 2);
  append(late, testing::exif_orientation_payload(3));
  EXPECT_EQ(jpeg_orientation(view(late)), std::nullopt);
  // A payload on its own, with no JPEG start, gives nothing.
  EXPECT_EQ(jpeg_orientation(view(testing::exif_orientation_payload(3))), std::nullopt);
  // Cut or damaged headers: refused or read right, never read out of bounds.
  const std::size_t header = find(tagged, Bytes{0xFF, 0xDA});
  std::mt19937 rng(24);
  for (std::size_t n = 0; n <= header; ++n) {
    const Bytes cut(tagged.begin(), tagged.begin() + static_cast<std::ptrdiff_t>(n));
    const auto got = jpeg_orientation(view(cut));
    EXPECT_TRUE(!got || *got == 6) << n;
    Bytes damaged = tagged;
    // One random header byte is overwritten. The result is ignored, since the call only has to
    // stay within bounds.
    damaged[rng() % header] = static_cast<std::uint8_t>(rng());
    (void)jpeg_orientation(view(damaged));
  }
}

TEST(Orientation, RawContainersRecordItInTheirOwnDirectory) {
  Bytes tiff_raw = testing::tiff_with_orientation(8);
  append(tiff_raw, preview_jpeg(32, 24));
  // A 16-byte ftyp box with brand crx, then an 8-byte box header declaring size 60 and type CMT1,
  // whose contents are a big-endian TIFF with orientation 6.
  Bytes media = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' ', 0, 0, 0, 1};
  append(media, Bytes{0, 0, 0, 60, 'C', 'M', 'T', '1'});
  append(media, testing::tiff_with_orientation(6, true));
  Bytes media_without = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' ', 0, 0, 0, 1};
  append(media_without, preview_jpeg(32, 24));
  // A TIFF-based raw carries the tag in its own first directory, ahead of the preview.
  EXPECT_EQ(raw_orientation(view(tiff_raw)), 8);
  EXPECT_EQ(raw_orientation(view(media)), 6);
  // Without the CMT1 box there is no orientation, even with a JPEG following.
  EXPECT_EQ(raw_orientation(view(media_without)), std::nullopt);
  EXPECT_EQ(raw_orientation(view(preview_jpeg(32, 24))), std::nullopt);
  Bytes cut_media = media;
  // Without its last 20 bytes, the TIFF in the box is incomplete and no orientation comes back.
  cut_media.resize(cut_media.size() - 20);
  EXPECT_EQ(raw_orientation(view(cut_media)), std::nullopt);
}

}  // namespace
}  // namespace corvanta
