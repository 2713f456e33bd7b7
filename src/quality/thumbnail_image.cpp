#include "quality/thumbnail_image.hpp"

#include <optional>

#include "quality/image.hpp"

namespace corvanta {

std::expected<std::vector<std::uint8_t>, std::string> render_thumbnail(std::span<const std::uint8_t> image_bytes,
                                                                      std::uint32_t box) {
  // The target comes from the image's own size; a JPEG may be decoded at a
  // reduced DCT scale that still covers it, and the scaler does the rest.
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
  return encode_jpeg(plan.scaler->take(), jpeg_write_quality);
}

}  // namespace corvanta
