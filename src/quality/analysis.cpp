#include "quality/analysis.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os.hpp"
#include "rawscan/rawscan.hpp"

namespace corvanta {

namespace {

// A file open for reading and its size when opened; the failure is the
// errno value (EISDIR for a folder).
struct OpenFile {
  FileHandle fd;
  std::uint64_t size = 0;
};

std::expected<OpenFile, int> open_file(const std::filesystem::path& path) {
  OpenFile file{FileHandle(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), 0};
  if (file.fd.get() < 0) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(file.fd.get(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  file.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return file;
}

// Reads until `size` bytes are in `data` or the file ends: how many were read.
std::expected<std::size_t, int> read_up_to(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t used = 0;
  while (used < size) {
    const ssize_t got = ::read(fd, data + used, size - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  return used;
}

// Appends the rest of the file to `out`; EFBIG once it holds more than
// `photo_file_limit` bytes. The end is found with a small read first, so a
// file read whole at its size never has its memory grown.
std::expected<void, int> read_rest(int fd, FileBytes& out) {
  std::uint8_t piece[65536];
  for (;;) {
    if (out.size() > photo_file_limit) return std::unexpected(EFBIG);
    const auto got = read_up_to(fd, piece, sizeof piece);
    if (!got) return std::unexpected(got.error());
    out.insert(out.end(), piece, piece + *got);
    if (*got < sizeof piece) return {};
  }
}

// Reads up to `limit` bytes (all when limit is 0), at the size fstat gave:
// only a file that grew meanwhile is read on in pieces.
std::expected<FileBytes, int> read_prefix(const std::filesystem::path& path, std::size_t limit) {
  auto file = open_file(path);
  if (!file) return std::unexpected(file.error());
  if (limit == 0 && file->size > photo_file_limit) return std::unexpected(EFBIG);
  std::size_t expected = static_cast<std::size_t>(file->size);
  if (limit != 0 && expected > limit) expected = limit;
  FileBytes out(expected);
  const auto got = read_up_to(file->fd.get(), out.data(), expected);
  if (!got) return std::unexpected(got.error());
  out.resize(*got);
  if (*got < expected || (limit != 0 && *got >= limit)) return out;
  if (auto rest = read_rest(file->fd.get(), out); !rest) return std::unexpected(rest.error());
  if (limit != 0 && out.size() > limit) out.resize(limit);
  return out;
}

// Hands a decoder the rest of an open file; remembers the errno value of a
// failed read.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  std::expected<std::size_t, std::string> read(std::uint8_t* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, size);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EINTR) continue;
      error_ = errno;
      return std::unexpected(os_error_text(error_));
    }
  }
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

// The first bytes of a JPEG or PNG file, and the open file to decode the
// rest from. `complete` when the head is the whole file.
struct PhotoHead {
  OpenFile file;
  FileBytes head;
  bool complete = false;
};

std::expected<PhotoHead, int> read_head(OpenFile file, std::size_t size) {
  PhotoHead photo{std::move(file), FileBytes(size), false};
  const auto got = read_up_to(photo.file.fd.get(), photo.head.data(), size);
  if (!got) return std::unexpected(got.error());
  photo.head.resize(*got);
  photo.complete = *got < size;
  return photo;
}

// The measures of a JPEG or PNG file whose head was read, decoding the rest
// as it is read; the errno value when a read failed.
std::expected<std::optional<QualityMetrics>, int> measure_streamed(PhotoHead& photo) {
  if (photo.complete) return image_quality(photo.head);
  const ImageFormat format = sniff_image_format(photo.head);
  if (format != ImageFormat::jpeg && format != ImageFormat::png) return std::nullopt;
  FileSource rest(photo.file.fd.get());
  auto measured = image_quality(photo.head, rest);
  if (rest.error() != 0) return std::unexpected(rest.error());
  return measured;
}

}  // namespace

std::expected<FileBytes, int> read_file_bytes(const std::filesystem::path& path) {
  return read_prefix(path, 0);
}

PhotoAnalysis analyze_photo_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                  const CaptureTimeRule& is_capture_time) {
  PhotoAnalysis result;
  std::span<const std::uint8_t> buffer = bytes;
  if (is_raw_file(path)) {
    const auto run = find_embedded_jpeg_run(bytes);
    if (!run) {
      result.captured_at = file_time_text(path);
      return result;
    }
    buffer = bytes.subspan(run->offset, run->length);
  }
  if (auto text = find_capture_text(buffer, is_capture_time)) {
    result.captured_at = std::move(*text);
  } else {
    result.captured_at = file_time_text(path);
  }
  result.quality = image_quality(buffer);
  return result;
}

PhotoAnalysis analyze_photo(const std::filesystem::path& path, const CaptureTimeRule& is_capture_time) {
  if (is_raw_file(path)) {
    // The preview can lie anywhere in the file: it is read whole.
    const auto bytes = read_file_bytes(path);
    if (bytes) return analyze_photo_bytes(path, *bytes, is_capture_time);
    return PhotoAnalysis{file_time_text(path), std::nullopt};
  }
  auto file = open_file(path);
  if (!file) return PhotoAnalysis{file_time_text(path), std::nullopt};
  const bool too_large = file->size > photo_file_limit;
  // The capture time lies in the first bytes; the pixels are decoded from
  // there on as the rest is read.
  auto photo = read_head(std::move(*file), capture_scan_limit);
  if (!photo) return PhotoAnalysis{file_time_text(path), std::nullopt};
  if (photo->complete && !too_large) return analyze_photo_bytes(path, photo->head, is_capture_time);
  PhotoAnalysis result;
  if (auto text = find_capture_text(photo->head, is_capture_time)) {
    result.captured_at = std::move(*text);
  } else if (too_large) {
    return PhotoAnalysis{file_time_text(path), std::nullopt};
  } else {
    result.captured_at = file_time_text(path);
  }
  if (too_large) return result;  // nothing larger can be decoded
  auto measured = measure_streamed(*photo);
  if (!measured) return PhotoAnalysis{file_time_text(path), std::nullopt};
  result.quality = *measured;
  return result;
}

std::expected<std::optional<QualityMetrics>, int> try_measure_photo_file(const std::filesystem::path& path) {
  if (is_raw_file(path)) {
    const auto bytes = read_file_bytes(path);
    if (!bytes) {
      if (bytes.error() == EFBIG) return std::nullopt;
      return std::unexpected(bytes.error());
    }
    const auto run = find_embedded_jpeg_run(*bytes);
    if (!run) return std::nullopt;
    return image_quality(std::span<const std::uint8_t>(*bytes).subspan(run->offset, run->length));
  }
  auto file = open_file(path);
  if (!file) return std::unexpected(file.error());
  const bool too_large = file->size > photo_file_limit;
  auto photo = read_head(std::move(*file), 65536);
  if (!photo) return std::unexpected(photo.error());
  const ImageFormat format = sniff_image_format(photo->head);
  if (format != ImageFormat::jpeg && format != ImageFormat::png) return std::nullopt;
  if (too_large) return std::nullopt;
  return measure_streamed(*photo);
}

std::optional<QualityMetrics> measure_photo_file(const std::filesystem::path& path) {
  auto measured = try_measure_photo_file(path);
  return measured ? *measured : std::nullopt;
}

}  // namespace corvanta
