#include "library/thumbnail.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <span>

#include "library/event_identity.hpp"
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
// it into place. The library lock is not held meanwhile, and the event's
// drive may have gone while the picture was drawn: everything is done in
// the event folder opened and found to be the event's here, never in the
// bare folder a drive leaves behind or in another drive's event at its path.
// The cache's folders are made below the event folder, never that itself.
std::expected<void, std::string> store_cache(const std::filesystem::path& root, std::string_view event_id,
                                             const std::filesystem::path& cache,
                                             const std::vector<std::uint8_t>& jpeg) {
  auto event = open_event_folder(root, event_id);
  if (!event) return std::unexpected(std::move(event.error()));
  const std::filesystem::path folder = cache.parent_path().lexically_relative(root);
  if (auto made = make_folders_at(event->get(), folder); !made) return std::unexpected(os_error_text(made.error()));
  const FileHandle at(::openat(event->get(), folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return std::unexpected(os_error_text(errno));
  const std::string name = cache.filename().native();
  const std::string temp = name + "." + new_uuid_v4() + ".tmp";
  FileHandle file(::openat(at.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file) return std::unexpected(os_error_text(errno));
  auto written = write_fully(file.get(), std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
  if (written) written = file.close();
  if (written && ::renameat(at.get(), temp.c_str(), at.get(), name.c_str()) != 0) {
    written = std::unexpected(os_error_text(errno));
  }
  if (!written) (void)::unlinkat(at.get(), temp.c_str(), 0);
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
  if (thumbnail_drawn_probe != nullptr) thumbnail_drawn_probe();
  if (auto stored = store_cache(root, event_id, cache, *jpeg); !stored) return std::unexpected(stored.error());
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
