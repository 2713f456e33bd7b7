#include "library/event_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "library/event_lock.hpp"
#include "library/store.hpp"
#include "platform/files.hpp"
#include "platform/os.hpp"
#include "records/event.hpp"

namespace corvanta {

namespace {

constexpr const char* kRecordFile = ".orbeline/event.json";
constexpr const char* kCatalogFile = ".orbeline/catalog.json";

// A record file bigger than this is no event's record.
constexpr off_t kLargestRecord = 64 * 1024;

std::unexpected<std::string> not_this_event(const std::filesystem::path& root) {
  return std::unexpected(missing_event_folder_text(root));
}

// The folder holds no record that names an event: it is the event's when
// it holds a catalog.
std::expected<void, std::string> without_record(int folder, const std::filesystem::path& root) {
  struct stat info {};
  if (::fstatat(folder, kCatalogFile, &info, AT_SYMLINK_NOFOLLOW) == 0) return {};
  const int err = errno;
  if (is_missing_error(err)) return not_this_event(root);
  return std::unexpected(os_error_text(err));
}

}  // namespace

std::expected<void, std::string> check_event_identity_at(int folder, const std::filesystem::path& root,
                                                         std::string_view id) {
  if (library_read_fault != nullptr) {
    if (const int err = library_read_fault(root / kRecordFile); err != 0) return std::unexpected(os_error_text(err));
  }
  FileHandle file(::openat(folder, kRecordFile, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file) {
    const int err = errno;
    // Something else in the hidden folder's place: an event folder whose
    // hidden folder was damaged, not a bare one; what needs the hidden
    // folder fails with its own text.
    if (err == ENOTDIR) return {};
    if (is_missing_error(err)) return without_record(folder, root);
    // A link or a special file in its place names no event either.
    if (err == ELOOP || err == ENXIO) return without_record(folder, root);
    return std::unexpected(os_error_text(err));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(info.st_mode) || info.st_size > kLargestRecord) return without_record(folder, root);
  std::string bytes;
  if (auto read = read_to_end(file.get(), bytes); !read) return std::unexpected(std::move(read.error()));
  auto record = parse_json<EventRecord>(bytes);
  if (!record) return without_record(folder, root);
  if (record->id != id) return not_this_event(root);
  return {};
}

std::expected<void, std::string> check_event_identity(const std::filesystem::path& root, std::string_view id) {
  auto folder = open_event_folder(root, id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return {};
}

std::expected<FileHandle, std::string> open_event_folder(const std::filesystem::path& root, std::string_view id) {
  FileHandle folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    const int err = errno;
    if (is_missing_error(err)) return not_this_event(root);
    return std::unexpected(os_error_text(err));
  }
  if (auto ours = check_event_identity_at(folder.get(), root, id); !ours) return std::unexpected(std::move(ours.error()));
  return folder;
}

std::expected<void, std::string> check_still_at(int folder, const std::filesystem::path& root) {
  struct stat opened {};
  if (::fstat(folder, &opened) != 0) return std::unexpected(os_error_text(errno));
  struct stat now {};
  if (::stat(root.c_str(), &now) != 0) {
    const int err = errno;
    if (is_missing_error(err)) return not_this_event(root);
    return std::unexpected(os_error_text(err));
  }
  if (now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) return not_this_event(root);
  return {};
}

}  // namespace corvanta
