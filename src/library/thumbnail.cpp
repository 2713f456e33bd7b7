#include "library/thumbnail.hpp"

#include <cstdio>
#include <optional>
#include <span>

#include "library/filing.hpp"
#include "library/folders.hpp"
#include "library/source_facts.hpp"
#include "library/store.hpp"
#include "platform/base64.hpp"
#include "platform/files.hpp"
#include "platform/os.hpp"
#include "quality/analysis.hpp"
#include "quality/thumbnail_image.hpp"
#include "rawscan/orientation.hpp"
#include "rawscan/rawscan.hpp"

namespace corvanta {

namespace {

std::expected<std::string, std::string> serve(const std::filesystem::path& cache) {
  auto bytes = read_file(cache);
  if (!bytes) return std::unexpected(bytes.error());
  return base64_encode(*bytes);
}

// Writes the cache file whole under a temporary name beside it, then renames
// it into place. Its folders are made below the event folder `root`, never
// the event folder itself.
std::expected<void, std::string> store_cache(const std::filesystem::path& root, const std::filesystem::path& cache,
                                             const std::vector<std::uint8_t>& jpeg) {
  if (auto made = make_folders_below(root, cache.parent_path()); !made) {
    if (auto present = event_folder_present(root); !present) return present;
    return std::unexpected(os_error_text(made.error()));
  }
  const std::filesystem::path temp = cache.parent_path() / (cache.filename().native() + "." + new_uuid_v4() + ".tmp");
  auto file = create_exclusive(temp);
  if (!file) return std::unexpected(file.error());
  auto written = write_fully(file->get(), std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
  if (written) written = file->close();
  if (written && std::rename(temp.c_str(), cache.c_str()) != 0) written = std::unexpected(os_error_text(errno));
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
  }
  return written;
}

}  // namespace

std::expected<std::string, std::string> make_thumbnail(const std::filesystem::path& data_root,
                                                       std::string_view event_id, std::string_view photo_id,
                                                       bool large) {
  std::filesystem::path root;
  std::filesystem::path cache;
  std::optional<std::filesystem::path> source;
  {
    const LibraryGuard guard = lock_library(data_root);
    const auto event = find_event(guard, data_root, event_id);
    if (!event) return std::unexpected(event.error());
    root = event->root;
    const auto catalog = read_catalog(guard, root);
    if (!catalog) return std::unexpected(catalog.error());
    const auto photo = std::find_if(catalog->photos.begin(), catalog->photos.end(),
                                    [&](const Photo& p) { return p.id == photo_id; });
    if (photo == catalog->photos.end()) return std::unexpected(std::string("Photo not found"));
    if (auto inside = check_event_folder(root, event_data_dir(root) / "thumbs"); !inside) {
      return std::unexpected(inside.error());
    }
    auto path = thumbnail_path(root, photo_id, large);
    if (!path) return std::unexpected(std::string("Photo not found"));
    cache = std::move(*path);
    if (!is_existing_file(cache)) {
      source = locate_photo_file(root, *photo);
      if (!source) return std::unexpected(std::string("The photo file is missing"));
    }
  }
  if (!source) return serve(cache);

  const std::optional<FileLook> read_look = look_of(*source);
  const auto bytes = read_file_bytes(*source);
  if (!bytes) return std::unexpected(open_failure_text(*source, bytes.error()));
  std::span<const std::uint8_t> image = *bytes;
  std::optional<Orientation> container_orientation;
  if (is_raw_file(*source)) {
    const auto run = find_embedded_jpeg_run(image);
    if (!run) return std::unexpected(std::string("No JPEG preview found inside this RAW file"));
    // A preview that records no orientation of its own is turned as the RAW
    // file's image is.
    container_orientation = raw_orientation(image);
    image = image.subspan(run->offset, run->length);
  }
  const auto jpeg =
      render_thumbnail(image, large ? large_thumbnail_box : small_thumbnail_box, container_orientation);
  if (!jpeg) return std::unexpected(jpeg.error());
  if (auto stored = store_cache(root, cache, *jpeg); !stored) return std::unexpected(stored.error());
  // The photo's file was replaced while it was read (its copy brought up to
  // a completed source, whose thumbnails are removed then): this picture
  // must not stay cached. The next request builds the cache again.
  if (look_of(*source) != read_look) {
    (void)remove_if_exists(cache);
    return base64_encode(*jpeg);
  }
  return serve(cache);
}

}  // namespace corvanta
