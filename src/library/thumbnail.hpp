#pragma once
// Cached thumbnails of photos: "thumbs/{id}.jpg" (480 box) and
// "thumbs/{id}_lg.jpg" (1600 box) in the event's hidden folder, served as
// base64 text of the JPEG file.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvanta {

// The photo's thumbnail as base64 text. The library lock is held only to
// find the photo and its file; decoding, scaling, encoding and the cache
// write run without it. A cache file is written under a temporary name and
// renamed into place, so no reader ever sees part of one and a failed write
// leaves nothing cached. Thumbnails stand upright: a RAW file is shown through
// its preview, turned by the preview's own orientation or, when the preview
// records none, by the RAW file's.
std::expected<std::string, std::string> make_thumbnail(const std::filesystem::path& data_root,
                                                       std::string_view event_id, std::string_view photo_id,
                                                       bool large);

}  // namespace corvanta
