#pragma once

// Image decoding (JPEG, PNG), the exact area-averaging scaler and JPEG
// encoding. Decoders hand out 8-bit RGB rows one at a time, so a large photo
// is never held whole in memory when only a small version of it is needed.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace corvanta {

// Memory a single decode may need; larger images are refused from their
// header, before any pixel memory is allocated.
inline constexpr std::uint64_t decode_memory_limit = 512ull * 1024 * 1024;

// Quality of every JPEG this system writes.
inline constexpr int jpeg_write_quality = 82;

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// 8-bit RGB pixels, rows top to bottom, three bytes per pixel.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

enum class ImageFormat { jpeg, png, webp, unknown };

// The format told by the first bytes of the content.
ImageFormat sniff_image_format(std::span<const std::uint8_t> bytes);

// The size that fits a square box of `box` pixels keeping the aspect ratio:
// r = min(box / width, box / height) in double precision, each side rounded
// to the nearest whole pixel (halves away from zero) and at least 1. Images
// smaller than the box get enlarged sizes.
ImageSize fit_within(ImageSize source, std::uint32_t box);

// Area-averaging scaler fed one source row at a time. Every output pixel is
// the exact average of the source area it covers (partly covered source
// pixels weighted by the covered share), rounded to the nearest integer; the
// arithmetic is integral, so results are the same on every machine. Works for
// reduction and enlargement alike.
class AreaScaler {
 public:
  AreaScaler(ImageSize source, ImageSize target);
  // Rows must come in order, `source.width` RGB pixels each.
  void push_row(const std::uint8_t* rgb);
  // Complete once every source row was pushed.
  bool complete() const { return rows_in_ == source_.height; }
  RgbImage take() { return std::move(out_); }

 private:
  struct Tap {
    std::uint32_t first = 0;  // first source pixel touched
    std::uint32_t last = 0;   // last source pixel touched
    std::uint64_t first_weight = 0;
    std::uint64_t last_weight = 0;  // unused when first == last
  };
  void add_row(const std::uint8_t* rgb, std::uint64_t weight);
  void fold_whole_rows();
  void emit_row();
  template <class Sum>
  void reduce_across(std::vector<Sum>& columns);

  ImageSize source_;
  ImageSize target_;
  bool identity_ = false;
  std::vector<Tap> taps_;
  // The output row being built, reduced down but not yet across: one sum per
  // source column and channel, in 32 bits whenever they cannot overflow
  // (`narrow_columns_`), else in 64 (`wide_columns_`). Source rows it covers
  // whole are added unweighted into `whole_rows_` and weighted once when
  // folded in.
  std::vector<std::uint32_t> narrow_columns_;
  std::vector<std::uint64_t> wide_columns_;
  std::vector<std::uint16_t> whole_rows_;
  std::uint32_t whole_row_count_ = 0;
  std::uint32_t rows_in_ = 0;
  std::uint32_t rows_out_ = 0;
  RgbImage out_;
};

struct DecodeOptions {
  // When not 0: the caller scales to fit a square box of this side. A JPEG
  // is then decoded at the smallest DCT scale (n/8) whose output still covers
  // that fitted size.
  std::uint32_t fit_box = 0;
  // Cheaper chroma upsampling (thumbnails only).
  bool fast = false;
};

// Receives a decoded image: `begin` once with the image's own size and the
// size of the rows that follow (smaller when DCT scaling applied), then each
// row, 8-bit RGB. `begin` may refuse with a text, which ends the decode.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual std::expected<void, std::string> begin(ImageSize original, ImageSize decoded) = 0;
  virtual void row(const std::uint8_t* rgb) = 0;
};

// Where a decoder reads the bytes that follow the ones it was handed first,
// a piece at a time, so that a photo file is never held whole in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes into `buffer`: how many were read (0 at the end), or
  // the failure's text.
  virtual std::expected<std::size_t, std::string> read(std::uint8_t* buffer, std::size_t size) = 0;
};

// Decodes JPEG or PNG (told by the content) into `sink`. The failure text is
// the decoder's description. A JPEG that ends before its image data does is a
// failure, never a grey-filled image; alpha is dropped, grey spread to three
// channels, 16-bit samples scaled to 8 bits, CMYK converted to RGB.
std::expected<void, std::string> decode_image_rows(std::span<const std::uint8_t> bytes, RowSink& sink,
                                                   const DecodeOptions& options = {});

// The same on `head` followed by everything `rest` reads; the format is told
// by `head` (its first 8 bytes suffice). Pixels are exactly those of decoding all the bytes at once.
std::expected<void, std::string> decode_image_rows(std::span<const std::uint8_t> head, ByteSource& rest,
                                                   RowSink& sink, const DecodeOptions& options = {});

// Decodes and scales in one pass to `choose(original size, decoded size)`.
std::expected<RgbImage, std::string> decode_scaled(std::span<const std::uint8_t> bytes,
                                                   const std::function<ImageSize(ImageSize, ImageSize)>& choose,
                                                   const DecodeOptions& options = {});

std::expected<RgbImage, std::string> decode_scaled(std::span<const std::uint8_t> head, ByteSource& rest,
                                                   const std::function<ImageSize(ImageSize, ImageSize)>& choose,
                                                   const DecodeOptions& options = {});

// The whole image at full size.
std::expected<RgbImage, std::string> decode_image(std::span<const std::uint8_t> bytes);

// Baseline JPEG of an RGB image.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const RgbImage& image,
                                                                 int quality = jpeg_write_quality);

}  // namespace corvanta
