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
// leaves nothing cached. The cache file is written only in the event's own
// folder (event_identity.hpp): a drive pulled while the picture is drawn
// fails the request with the drive text, and nothing is made at its path.
// Thumbnails stand upright: a RAW file is shown through
// its preview, turned by the preview's own orientation or, when the preview
// records none, by the RAW file's.
std::expected<std::string, std::string> make_thumbnail(const std::filesystem::path& data_root,
                                                       std::string_view event_id, std::string_view photo_id,
                                                       bool large);

// For tests: when set, runs once a thumbnail is drawn, before its cache file
// is written (the library lock is not held then).
inline void (*thumbnail_drawn_probe)() = nullptr;

}  // namespace corvanta
