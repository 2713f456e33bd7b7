// libFuzzer target for image decoding, quality measures and thumbnails
// (built by fuzz/image/run.sh, never by CMake or CI). For any input: no
// crash, no sanitizer report, and whatever decodes is consistent: whole rows
// of the size the decoder announced, measures in their ranges, thumbnails
// that decode again at the fitted, upright size.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "quality/image.hpp"
#include "quality/measures.hpp"
#include "quality/thumbnail_image.hpp"
#include "rawscan/orientation.hpp"

namespace {

using namespace corvanta;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Counts what a decoder hands out and checks it against what it announced.
class CheckingSink final : public RowSink {
 public:
  std::expected<void, std::string> begin(ImageSize original, ImageSize decoded) override {
    if (begun_) fail("begin called twice");
    begun_ = true;
    if (original.width == 0 || original.height == 0 || decoded.width == 0 || decoded.height == 0) {
      fail("an empty image was announced");
    }
    if (decoded.width > original.width || decoded.height > original.height) fail("decoded larger than the image");
    decoded_ = decoded;
    // Rows are only looked at when the image is small; the rest is counted.
    if (std::uint64_t{decoded.width} * decoded.height > 4'000'000) return std::unexpected(std::string("too big here"));
    return {};
  }
  void row(const std::uint8_t* rgb) override {
    if (!begun_) fail("a row before begin");
    if (++rows_ > decoded_.height) fail("more rows than announced");
    volatile std::uint8_t sink = 0;
    for (std::size_t i = 0; i < std::size_t{decoded_.width} * 3; ++i) sink = sink ^ rgb[i];  // every byte readable
  }
  bool complete() const { return begun_ && rows_ == decoded_.height; }

 private:
  bool begun_ = false;
  ImageSize decoded_;
  std::uint32_t rows_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  CheckingSink sink;
  DecodeOptions fitted;
  fitted.fit_box = 32;
  fitted.fast = (size & 1) != 0;
  if (decode_image_rows(bytes, sink, fitted) && !sink.complete()) fail("a decode succeeded without all its rows");

  const auto measures = image_quality(bytes);
  if (measures) {
    if (!(measures->sharpness >= 0.0f) || !std::isfinite(measures->sharpness)) fail("sharpness out of range");
    if (!(measures->mean_luma >= 0.0f && measures->mean_luma <= 255.0f)) fail("mean luma out of range");
    if (!(measures->highlight_clip >= 0.0f && measures->highlight_clip <= 1.0f)) fail("highlight share out of range");
  }

  // A thumbnail in a small box; the fallback orientation comes from the
  // input so that every turn is tried.
  const std::optional<Orientation> fallback =
      size > 0 ? std::optional<Orientation>(static_cast<Orientation>(data[size - 1] % 10)) : std::nullopt;
  const auto thumb = render_thumbnail(bytes, 24, fallback);
  if (thumb) {
    const auto again = decode_image(*thumb);
    if (!again) fail("a thumbnail does not decode");
    if (std::max(again->width, again->height) != 24) fail("a thumbnail does not fit its box");
  }
  if (const auto o = jpeg_orientation(bytes); o && (*o < 1 || *o > 8)) fail("orientation out of range");
  return 0;
}
