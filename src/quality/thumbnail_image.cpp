#include "quality/thumbnail_image.hpp"

#include <cstring>
#include <optional>

namespace corvanta {

RgbImage turn_upright(const RgbImage& image, Orientation orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const std::size_t w = image.width;
  const std::size_t h = image.height;
  const bool swap = orientation >= 5;
  RgbImage out;
  out.width = static_cast<std::uint32_t>(swap ? h : w);
  out.height = static_cast<std::uint32_t>(swap ? w : h);
  out.pixels.resize(w * h * 3);
  const std::size_t ow = out.width;
  // For each stored pixel (x, y), where it lands in the upright image.
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* in = image.pixels.data() + y * w * 3;
    for (std::size_t x = 0; x < w; ++x, in += 3) {
      std::size_t ux = x, uy = y;
      switch (orientation) {
        case 2: ux = w - 1 - x; break;
        case 3: ux = w - 1 - x; uy = h - 1 - y; break;
        case 4: uy = h - 1 - y; break;
        case 5: ux = y; uy = x; break;
        case 6: ux = h - 1 - y; uy = x; break;
        case 7: ux = h - 1 - y; uy = w - 1 - x; break;
        case 8: ux = y; uy = w - 1 - x; break;
        default: break;
      }
      std::memcpy(out.pixels.data() + (uy * ow + ux) * 3, in, 3);
    }
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> render_thumbnail(std::span<const std::uint8_t> image_bytes,
                                                                      std::uint32_t box,
                                                                      std::optional<Orientation> fallback) {
  // The target comes from the image's own size; a JPEG may be decoded at a
  // reduced DCT scale that still covers it, and the scaler does the rest.
  // Turning swaps the sides but not the scale: the box is square, so the
  // fitted size of the stored image is the fitted size of the upright one
  // with its sides swapped.
  struct Plan final : RowSink {
    std::uint32_t box;
    std::optional<AreaScaler> scaler;
    std::expected<void, std::string> begin(ImageSize original, ImageSize decoded) override {
      scaler.emplace(decoded, fit_within(original, box));
      return {};
    }
    void row(const std::uint8_t* rgb) override { scaler->push_row(rgb); }
  };
  Plan plan;
  plan.box = box;
  DecodeOptions options;
  options.fast = true;
  options.fit_box = box;
  if (auto ok = decode_image_rows(image_bytes, plan, options); !ok) return std::unexpected(ok.error());
  if (!plan.scaler || !plan.scaler->complete()) {
    return std::unexpected(std::string("Could not decode the image: rows are missing"));
  }
  std::optional<Orientation> orientation;
  if (sniff_image_format(image_bytes) == ImageFormat::jpeg) orientation = jpeg_orientation(image_bytes);
  if (!orientation) orientation = fallback;
  if (!orientation || *orientation == 1) return encode_jpeg(plan.scaler->take(), jpeg_write_quality);
  return encode_jpeg(turn_upright(plan.scaler->take(), *orientation), jpeg_write_quality);
}

}  // namespace corvanta
