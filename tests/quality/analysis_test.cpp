/*
 * Tests analyze_photo, which gives a photo's capture time and quality measures, and
 * measure_photo_file, using hand-built JPEG, PNG, WebP-headed and TIFF-headed RAW bytes. The
 * capture time is the first date text the rule accepts. For a RAW file that is the preview's date,
 * then the container's own text, and otherwise the file's modification time, set here to
 * known_mtime so it can be compared. Quality must equal image_quality of the image or of the RAW
 * preview. Streamed analysis must agree with analyze_photo_bytes when dates cross read-piece
 * edges, and must not hold a whole large file in memory.
 */
#include "quality/analysis.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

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
  // Reads the digits at offsets 5-6 and 8-9 of "YYYY:MM:DD hh:mm:ss"; "2024:13:02" gives month 13
  // and is refused. The text must be at least ten characters long.
  const int month = (t[5] - '0') * 10 + (t[6] - '0');
  const int day = (t[8] - '0') * 10 + (t[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 28;
}

constexpr std::int64_t known_mtime = 1700000000;  // 2023:11:14 22:13:20 UTC
constexpr const char* known_mtime_text = "2023:11:14 22:13:20";

void set_mtime(const std::filesystem::path& p) {
  // UTIME_OMIT leaves the access time alone; the second entry sets the modification time to
  // exactly known_mtime seconds.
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
  // A RIFF/WEBP header followed only by text: the date is found, but there is nothing to measure.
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
  // resize pads with zeros so that the date's last byte lies one past the scanned range, provided
  // capture_text_length is the 19 characters of the date text.
  raw_late_date.resize(capture_scan_limit - capture_text_length + 1, 0);
  testing::append(raw_late_date, std::string_view("2004:04:04 04:04:04"));

  struct Case {
    const char* name;
    Bytes bytes;
    std::string want_time;
    bool measured;
  };
  // exact.jpg is nothing but a 19-byte date, which is still found; short.jpg lacks the final
  // digit; impossible.jpg has month 13, which the rule refuses. Both of the last two fall back to
  // the file time.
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
  // stat succeeds on a folder, so the file time is still used, while reading its content fails.
  EXPECT_EQ(folder.captured_at, known_mtime_text);
  EXPECT_FALSE(folder.quality);
  EXPECT_FALSE(measure_photo_file(dir / "folder.jpg"));
  EXPECT_FALSE(measure_photo_file(dir / "gone.jpg"));
}

TEST(AnalyzePhoto, FilesTooLargeToMeasureAreNotReadWhole) {
  TempDir dir;
  const auto path = dir / "huge.jpg";
  write_file(path, std::string_view("\xff\xd8\xff 2021:03:04 05:06:07"));
  // The file is made sparse, one byte over photo_file_limit. The date in the first bytes is still
  // found, but quality is skipped and read_file_bytes refuses with EFBIG.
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

TEST(AnalyzePhoto, FilesPastTheFirstBytesAreMeasuredLikeTheirBytes) {
  TempDir dir;
  testing::JpegSpec progressive;
  progressive.width = 500;
  progressive.height = 400;
  progressive.quality = 100;
  progressive.progressive = true;
  progressive.pixel = testing::noise(8);
  const Bytes jpeg = testing::make_jpeg(progressive);
  const Bytes png = testing::make_rgb_png(400, 300, testing::noise(9));
  for (const auto& [name, bytes] : {std::pair{"big.jpg", jpeg}, std::pair{"big.png", png}}) {
    // The files are larger than capture_scan_limit, so the decoder must keep reading past the
    // window that is searched for dates.
    ASSERT_GT(bytes.size(), capture_scan_limit) << name;
    const auto path = dir / name;
    write_file(path, bytes);
    set_mtime(path);
    const auto want = image_quality(bytes);
    ASSERT_TRUE(want) << name;
    const PhotoAnalysis a = analyze_photo(path, test_rule);
    EXPECT_EQ(a.captured_at, known_mtime_text) << name;
    EXPECT_EQ(a.quality, want) << name;
    EXPECT_EQ(measure_photo_file(path), want) << name;
    // Cut short, the rest of the file cannot be decoded.
    std::filesystem::resize_file(path, bytes.size() - 1000);
    EXPECT_FALSE(analyze_photo(path, test_rule).quality) << name;
    EXPECT_FALSE(measure_photo_file(path)) << name;
  }
}

// The capture time is looked for while the file streams by in pieces: a
// text across the edge of any piece is found as in the bytes read whole.
TEST(AnalyzePhoto, CaptureTimeAcrossReadPiecesIsFoundAsInTheWholeBytes) {
  TempDir dir;
  testing::JpegSpec spec;
  spec.width = 64;
  spec.height = 48;
  const Bytes filler(65000, 'x');
  spec.app1 = {filler, filler, filler, filler};
  const Bytes jpeg = testing::make_jpeg(spec);
  const Bytes other(capture_scan_limit + 5000, 'x');
  // The texts start 20 bytes before each offset, so the accepted date sits right at the offset. At
  // capture_scan_limit - 19 it ends exactly at the limit; at capture_scan_limit - 18 it ends one
  // byte past it. analyze_photo_bytes decides what is expected in both cases.
  const std::size_t offsets[] = {3, 10, 16 + 4096 - 9, 16 + 16384 - 9, 16 + 2 * 16384 - 1, capture_scan_limit - 19,
                                 capture_scan_limit - 18};
  int checked = 0;
  for (const auto& [name, base] : {std::pair{"photo.jpg", jpeg}, std::pair{"other.jpg", other}}) {
    for (const std::size_t at : offsets) {
      // A date the rule refuses just before the one it accepts: the first
      // accepted text in file order wins.
      const std::string_view texts = "2024:13:02 03:04:05 2023:04:05 06:07:08";
      const auto start = static_cast<std::ptrdiff_t>(at > 20 ? at - 20 : at);
      const auto end = start + static_cast<std::ptrdiff_t>(texts.size());
      Bytes bytes = base;
      // Placements that would run past the end or overwrite JPEG structure outside the 'x' filler
      // are skipped, so the file layout stays intact.
      if (end > static_cast<std::ptrdiff_t>(bytes.size()) ||
          !std::all_of(bytes.begin() + start, bytes.begin() + end, [](std::uint8_t b) { return b == 'x'; })) {
        continue;
      }
      std::copy(texts.begin(), texts.end(), bytes.begin() + start);
      const auto path = dir / name;
      write_file(path, bytes);
      set_mtime(path);
      const PhotoAnalysis want = analyze_photo_bytes(path, bytes, test_rule);
      const PhotoAnalysis got = analyze_photo(path, test_rule);
      EXPECT_EQ(got.captured_at, want.captured_at) << name << " at " << at;
      EXPECT_EQ(got.quality, want.quality) << name << " at " << at;
      ++checked;
    }
  }
  EXPECT_GE(checked, 10);  // the layout above puts most offsets inside the filler
}

TEST(ReadFileBytes, HoldsTheFileOnceAtItsSize) {
  TempDir dir;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{3'000'001}}) {
    const Bytes bytes = testing::lossless_stream(size, static_cast<std::uint32_t>(size) + 1);
    const auto path = dir / ("file-" + std::to_string(size));
    write_file(path, bytes);
    const auto read = read_file_bytes(path);
    ASSERT_TRUE(read) << size;
    EXPECT_TRUE(std::equal(read->begin(), read->end(), bytes.begin(), bytes.end())) << size;
    // Capacity equal to the size shows the buffer was allocated once at the file's size, with no
    // growth slack; size 0 expects capacity 0.
    EXPECT_EQ(read->capacity(), bytes.size()) << "memory beyond the file's size was taken";
  }
}

// The peak resident memory of this process, in kilobytes.
long peak_kilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind with position 0 is a prefix test; stol skips the spaces before the kilobyte count.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(AnalyzePhoto, DecodesAsItReadsWithoutHoldingTheWholeFile) {
  TempDir dir;
  testing::JpegSpec spec;
  spec.width = 1200;
  spec.height = 4800;
  spec.quality = 98;
  spec.pixel = testing::noise(7);
  spec.app1 = {testing::exif_payload("2024:05:06 14:03:59")};
  const Bytes jpeg = testing::make_jpeg(spec);
  ASSERT_GT(jpeg.size(), 8'000'000u);
  const auto path = dir / "big.jpg";
  write_file(path, jpeg);
  const auto want = image_quality(jpeg);
  ASSERT_TRUE(want);

  // Measured in a child process, whose peak starts at what it holds now.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    // Peak usage is read before and after the analysis, so the difference is what analysing took.
    const long before = peak_kilobytes();
    const PhotoAnalysis a = analyze_photo(path, test_rule);
    long grown = peak_kilobytes() - before;
    // -1 marks a wrong result, so the parent can tell it apart from too much memory.
    if (a.captured_at != "2024:05:06 14:03:59" || a.quality != want) grown = -1;
    // _exit ends the child without running the parent's exit handlers or test teardown.
    const bool sent = ::write(report[1], &grown, sizeof grown) == sizeof grown;
    ::_exit(sent ? 0 : 1);
  }
  ::close(report[1]);
  // -2 stays if nothing arrives, which differs from the child's -1 mark.
  long grown = -2;
  const bool got = ::read(report[0], &grown, sizeof grown) == sizeof grown;
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(got);
  ASSERT_NE(grown, -1) << "the analysis differs from the measures of the bytes";
  // The growth must stay under half the file's size: for an 8 MB photo, under 4 MB more, which
  // reading the file whole would exceed.
  EXPECT_LT(grown * 1024, static_cast<long>(jpeg.size() / 2))
      << "analysing a " << jpeg.size() / 1024 << " KB photo took " << grown << " KB more memory";
}

}  // namespace
}  // namespace corvanta
