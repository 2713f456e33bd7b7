#include "rawscan/rawscan.hpp"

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
  return it == hay.end() ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(it - hay.begin());
}

TEST(RawFiles, ExtensionsAreToldByTheFinalComponent) {
  struct Case {
    const char* path;
    bool raw;
    bool photo;
  };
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
  EXPECT_EQ(file_extension("a.b.JPG"), "JPG");
  EXPECT_EQ(file_extension(".profile"), std::nullopt);
}

TEST(EmbeddedJpeg, PreviewIsPreferredOverTheLosslessSensorData) {
  const Bytes preview = preview_jpeg(64, 48);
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
  truncated.resize(truncated.size() - 40);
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
    EXPECT_EQ(run->offset, find(file, a));
  }
  {
    const Bytes file = testing::tiff_like({a, big});
    const auto run = find_embedded_jpeg_run(view(file));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->offset, find(file, big));
    EXPECT_EQ(run->length, big.size());
  }
  // A run directly at the start and one at the very end of the data.
  Bytes tight = a;
  append(tight, big);
  const auto run = find_embedded_jpeg_run(view(tight));
  ASSERT_TRUE(run);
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
  Bytes chain = headers(0xE1, 4);
  const std::size_t chain_start = chain.size();
  chain.resize(chain_start + 4 * 2000000);
  for (std::size_t at = chain_start; at < chain.size(); at += 4) {
    chain[at] = 0xFF;
    chain[at + 1] = 0xFE;
    chain[at + 2] = 0x00;
    chain[at + 3] = 0x02;
  }
  EXPECT_FALSE(find_embedded_jpeg_run(view(chain)));
  Bytes scans = headers(0xDA, 3);
  scans.resize(scans.size() + (8u << 20), 0x11);  // entropy-coded data that never ends
  EXPECT_FALSE(find_embedded_jpeg_run(view(scans)));
  EXPECT_LT(clock::now() - start, std::chrono::seconds(20));
}

TEST(CaptureText, ScanTakesTheFirstAcceptedWindowInTheFirst256KiB) {
  const auto accept_all_but_zero = [](std::string_view t) { return t.substr(0, 4) != "0000"; };
  const auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  struct Case {
    Bytes bytes;
    std::optional<std::string> want;
  };
  Bytes at_limit(capture_scan_limit - 19, 'x');
  append(at_limit, text("2024:01:02 03:04:05"));  // last byte at 262143
  Bytes past_limit(capture_scan_limit - 18, 'x');
  append(past_limit, text("2024:01:02 03:04:05"));  // last byte at 262144
  std::vector<Case> cases;
  cases.push_back({text("2024:01:02 03:04:05"), "2024:01:02 03:04:05"});
  cases.push_back({text("2024:01:02 03:04:0"), std::nullopt});
  cases.push_back({text("0000:00:00 00:00:00 ... 2023:07:01 10:20:30"), "2023:07:01 10:20:30"});
  cases.push_back({text("2024-01-02 03:04:05"), std::nullopt});
  cases.push_back({text("2024:01:02T03:04:05"), std::nullopt});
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
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(file_time_text(path), "2023:11:14 22:13:20");
  EXPECT_EQ(file_time_text(dir / "missing.jpg"), "");
}

}  // namespace
}  // namespace corvanta
