#include "quality/analysis.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "quality/fixtures.hpp"
#include "rawscan/rawscan.hpp"

namespace corvanta {
namespace {

using testing::Bytes;
using testing::TempDir;
using testing::write_file;

// Stands in for the library's capture-time rule: a month of 1..12 and a day
// of 1..28 are real dates here.
bool test_rule(std::string_view t) {
  const int month = (t[5] - '0') * 10 + (t[6] - '0');
  const int day = (t[8] - '0') * 10 + (t[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 28;
}

constexpr std::int64_t known_mtime = 1700000000;  // 2023:11:14 22:13:20 UTC
constexpr const char* known_mtime_text = "2023:11:14 22:13:20";

void set_mtime(const std::filesystem::path& p) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {known_mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

Bytes jpeg_with_date(const char* date, std::uint32_t w = 64, std::uint32_t h = 48) {
  testing::JpegSpec spec;
  spec.width = w;
  spec.height = h;
  spec.app1 = {testing::exif_payload(date)};
  return testing::make_jpeg(spec);
}

TEST(AnalyzePhoto, CaptureTimeAndMeasuresPerKindOfFile) {
  TempDir dir;
  const Bytes exif_jpeg = jpeg_with_date("2024:05:06 14:03:59");
  const Bytes png = testing::make_rgb_png(20, 10, testing::pattern());
  Bytes webp = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'};
  testing::append(webp, std::string_view("VP8 2019:01:02 03:04:05"));
  const Bytes preview = jpeg_with_date("2022:02:03 04:05:06", 80, 60);
  Bytes raw_with_preview = {'I', 'I', 42, 0};
  testing::append(raw_with_preview, std::string_view("2001:01:01 01:01:01 outside the preview "));
  testing::append(raw_with_preview, preview);
  testing::append(raw_with_preview, testing::lossless_stream(50000));
  Bytes raw_without = {'I', 'I', 42, 0};
  testing::append(raw_without, std::string_view("2001:01:01 01:01:01 and no preview"));
  testing::append(raw_without, testing::lossless_stream(5000));
  // Cameras seldom date the preview itself; the container's own header does.
  testing::JpegSpec dateless;
  dateless.width = 80;
  dateless.height = 60;
  const Bytes dateless_preview = testing::make_jpeg(dateless);
  Bytes raw_dated_header = {'I', 'I', 42, 0};
  testing::append(raw_dated_header, std::string_view("2003:03:03 03:03:03 in the header "));
  testing::append(raw_dated_header, dateless_preview);
  testing::append(raw_dated_header, testing::lossless_stream(5000));
  Bytes raw_undated = {'I', 'I', 42, 0};
  testing::append(raw_undated, dateless_preview);
  testing::append(raw_undated, testing::lossless_stream(5000));
  // A date past the first 262144 bytes of the container is not looked at.
  Bytes raw_late_date = raw_undated;
  raw_late_date.resize(capture_scan_limit - capture_text_length + 1, 0);
  testing::append(raw_late_date, std::string_view("2004:04:04 04:04:04"));

  struct Case {
    const char* name;
    Bytes bytes;
    std::string want_time;
    bool measured;
  };
  const std::vector<Case> cases = {
      {"photo.jpg", exif_jpeg, "2024:05:06 14:03:59", true},
      {"png-named.jpg", png, known_mtime_text, true},
      {"photo.webp", webp, "2019:01:02 03:04:05", false},
      {"photo.CR2", raw_with_preview, "2022:02:03 04:05:06", true},
      {"empty.nef", raw_without, "2001:01:01 01:01:01", false},
      {"header-dated.arw", raw_dated_header, "2003:03:03 03:03:03", true},
      {"undated.dng", raw_undated, known_mtime_text, true},
      {"late-date.orf", raw_late_date, known_mtime_text, true},
      {"exact.jpg", Bytes{'2', '0', '2', '4', ':', '0', '1', ':', '0', '2', ' ', '0', '3', ':', '0', '4', ':', '0', '5'},
       "2024:01:02 03:04:05", false},
      {"short.jpg", Bytes{'2', '0', '2', '4', ':', '0', '1', ':', '0', '2', ' ', '0', '3', ':', '0', '4', ':', '0'},
       known_mtime_text, false},
      {"impossible.jpg", Bytes{'2', '0', '2', '4', ':', '1', '3', ':', '0', '2', ' ', '0', '3', ':', '0', '4', ':', '0', '5'},
       known_mtime_text, false},
  };
  for (const Case& c : cases) {
    const auto path = dir / c.name;
    write_file(path, c.bytes);
    set_mtime(path);
    const PhotoAnalysis a = analyze_photo(path, test_rule);
    EXPECT_EQ(a.captured_at, c.want_time) << c.name;
    EXPECT_EQ(a.quality.has_value(), c.measured) << c.name;
    EXPECT_EQ(measure_photo_file(path).has_value(), c.measured) << c.name;
  }
  // A RAW file is measured through its preview.
  EXPECT_EQ(analyze_photo(dir / "photo.CR2", test_rule).quality, image_quality(preview));
  EXPECT_EQ(measure_photo_file(dir / "photo.CR2"), image_quality(preview));
}

TEST(AnalyzePhoto, UnreadableFilesGetTheirFileTimeOrNothing) {
  TempDir dir;
  const PhotoAnalysis missing = analyze_photo(dir / "gone.jpg", test_rule);
  EXPECT_EQ(missing.captured_at, "");
  EXPECT_FALSE(missing.quality);
  // A folder where a file is expected: metadata readable, content not.
  std::filesystem::create_directories(dir / "folder.jpg");
  set_mtime(dir / "folder.jpg");
  const PhotoAnalysis folder = analyze_photo(dir / "folder.jpg", test_rule);
  EXPECT_EQ(folder.captured_at, known_mtime_text);
  EXPECT_FALSE(folder.quality);
  EXPECT_FALSE(measure_photo_file(dir / "folder.jpg"));
  EXPECT_FALSE(measure_photo_file(dir / "gone.jpg"));
}

TEST(AnalyzePhoto, FilesTooLargeToMeasureAreNotReadWhole) {
  TempDir dir;
  const auto path = dir / "huge.jpg";
  write_file(path, std::string_view("\xff\xd8\xff 2021:03:04 05:06:07"));
  std::filesystem::resize_file(path, photo_file_limit + 1);  // sparse
  const PhotoAnalysis a = analyze_photo(path, test_rule);
  EXPECT_EQ(a.captured_at, "2021:03:04 05:06:07");
  EXPECT_FALSE(a.quality);
  EXPECT_FALSE(measure_photo_file(path));
  EXPECT_EQ(read_file_bytes(path).error(), EFBIG);
  // The same holds for a RAW file: its own first bytes still give the time.
  const auto raw = dir / "huge.nef";
  write_file(raw, std::string_view("II* 2021:03:04 05:06:08"));
  std::filesystem::resize_file(raw, photo_file_limit + 1);
  EXPECT_EQ(analyze_photo(raw, test_rule).captured_at, "2021:03:04 05:06:08");
}

}  // namespace
}  // namespace corvanta
