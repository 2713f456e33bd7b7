// libFuzzer target for the RAW scan (built by fuzz/rawscan/run.sh, never by
// CMake or CI): preview choice, capture-time scan, orientation, and the
// analysis of the input as a RAW file. For any input: no crash, no sanitizer
// report, a preview that is a whole JPEG stream inside the input, a capture
// time shaped as the scan promises.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "library/capture_time.hpp"
#include "quality/analysis.hpp"
#include "rawscan/orientation.hpp"
#include "rawscan/rawscan.hpp"

namespace {

using namespace corvanta;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool is_capture_time(std::string_view text) { return capture_seconds(text).has_value(); }

void check_capture_text(const std::string& text) {
  if (text.size() != capture_text_length) fail("a capture time of the wrong length");
  if (!capture_seconds(text)) fail("a capture time that is no date");
}

void check_orientation(std::optional<Orientation> o) {
  if (o && (*o < 1 || *o > 8)) fail("orientation out of range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  const auto run = find_embedded_jpeg_run(bytes);
  if (run) {
    if (run->length < 4 || run->offset > size || run->length > size - run->offset) fail("a preview outside the input");
    const std::uint8_t* p = data + run->offset;
    if (p[0] != 0xFF || p[1] != 0xD8 || p[run->length - 2] != 0xFF || p[run->length - 1] != 0xD9) {
      fail("a preview that is not a whole JPEG stream");
    }
    const auto copy = find_embedded_jpeg(bytes);
    if (!copy || copy->size() != run->length) fail("the copy differs from the run");
  }

  if (const auto text = find_capture_text(bytes, is_capture_time)) {
    check_capture_text(*text);
    const std::string_view hay(reinterpret_cast<const char*>(data), std::min(size, capture_scan_limit));
    if (hay.find(*text) == std::string_view::npos) fail("a capture time that is not in the scanned bytes");
  }

  check_orientation(raw_orientation(bytes));
  check_orientation(tiff_orientation(bytes));
  check_orientation(jpeg_orientation(bytes));

  // The whole analysis of the input as a RAW file (the path does not exist,
  // so no file time is found).
  const PhotoAnalysis analysis = analyze_photo_bytes("/nonexistent/corvanta-fuzz.nef", bytes, is_capture_time);
  if (!analysis.captured_at.empty()) check_capture_text(analysis.captured_at);
  if (analysis.quality && !run) fail("measures without a preview");
  return 0;
}
