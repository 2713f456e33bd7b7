#include "quality/analysis.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/os.hpp"
#include "rawscan/rawscan.hpp"

namespace corvanta {

namespace {

// A file open for reading and its size when opened; the failure is that of
// `open_regular` (EISDIR for a folder, kNotRegularFile for a named pipe,
// socket or device, which is never opened to wait on).
struct OpenFile {
  FileHandle fd;
  std::uint64_t size = 0;
};

std::expected<OpenFile, int> open_file(const std::filesystem::path& path) {
  auto opened = open_regular(path, O_RDONLY);
  if (!opened) return std::unexpected(opened.error());
  OpenFile file{std::move(*opened), 0};
  struct stat st {};
  if (::fstat(file.fd.get(), &st) != 0) return std::unexpected(errno);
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

// Reads a whole file into memory of the size fstat gave: only a file that
// grew meanwhile is read on in pieces.
std::expected<FileBytes, int> read_whole(const std::filesystem::path& path) {
  auto file = open_file(path);
  if (!file) return std::unexpected(file.error());
  if (file->size > photo_file_limit) return std::unexpected(EFBIG);
  const auto expected = static_cast<std::size_t>(file->size);
  FileBytes out(expected);
  const auto got = read_up_to(file->fd.get(), out.data(), expected);
  if (!got) return std::unexpected(got.error());
  out.resize(*got);
  if (*got < expected) return out;  // shrank meanwhile
  if (auto rest = read_rest(file->fd.get(), out); !rest) return std::unexpected(rest.error());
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

// Looks for the capture time in the first `capture_scan_limit` bytes of what
// passes through it, finding the same text as `find_capture_text` on those
// bytes whole: windows that straddle two reads are checked from a carry of
// the last bytes seen.
class CaptureScan final : public ByteSource {
 public:
  CaptureScan(ByteSource& from, const CaptureTimeRule& is_capture_time) : from_(from), rule_(is_capture_time) {}

  std::expected<std::size_t, std::string> read(std::uint8_t* buffer, std::size_t size) override {
    auto got = from_.read(buffer, size);
    if (got && *got > 0) see({buffer, *got});
    return got;
  }

  // Reads on (through this scan) until the scanned part is complete or the
  // data ends; false when a read failed.
  bool finish() {
    std::uint8_t piece[4096];
    while (!done()) {
      auto got = read(piece, sizeof piece);
      if (!got) return false;
      if (*got == 0) break;
    }
    return true;
  }

  std::optional<std::string>& found() { return found_; }

 private:
  static constexpr std::size_t carry_size = capture_text_length - 1;

  bool done() const { return found_.has_value() || seen_ >= capture_scan_limit; }

  void see(std::span<const std::uint8_t> bytes) {
    if (done()) {
      seen_ += bytes.size();
      return;
    }
    // Windows that start in the carry and end in these bytes.
    if (carry_used_ > 0) {
      std::uint8_t joined[2 * carry_size];
      const std::size_t more = std::min(bytes.size(), carry_size);
      std::memcpy(joined, carry_, carry_used_);
      std::memcpy(joined + carry_used_, bytes.data(), more);
      std::size_t n = carry_used_ + more;
      n = std::min(n, capture_scan_limit - (seen_ - carry_used_));
      found_ = find_capture_text(std::span<const std::uint8_t>(joined, n), rule_);
    }
    if (!found_) {
      const std::size_t n = std::min(bytes.size(), capture_scan_limit - seen_);
      found_ = find_capture_text(bytes.first(n), rule_);
    }
    // Keep the last bytes seen for the next read.
    if (bytes.size() >= carry_size) {
      std::memcpy(carry_, bytes.data() + bytes.size() - carry_size, carry_size);
      carry_used_ = carry_size;
    } else {
      const std::size_t keep = std::min(carry_used_, carry_size - bytes.size());
      std::memmove(carry_, carry_ + carry_used_ - keep, keep);
      std::memcpy(carry_ + keep, bytes.data(), bytes.size());
      carry_used_ = keep + bytes.size();
    }
    seen_ += bytes.size();
  }

  ByteSource& from_;
  const CaptureTimeRule& rule_;
  std::optional<std::string> found_;
  std::uint8_t carry_[carry_size] = {};
  std::size_t carry_used_ = 0;
  std::uint64_t seen_ = 0;
};

// The first bytes, enough to tell an image format apart: fewer only when the
// data ends first.
std::expected<FileBytes, std::string> read_format_head(ByteSource& source) {
  FileBytes head(16);
  std::size_t used = 0;
  while (used < head.size()) {
    auto got = source.read(head.data() + used, head.size() - used);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    used += *got;
  }
  head.resize(used);
  return head;
}

// The measures of a JPEG or PNG read from `source`, decoded as it is read;
// none for any other content.
std::optional<QualityMetrics> measure_stream(ByteSource& source, std::span<const std::uint8_t> head) {
  const ImageFormat format = sniff_image_format(head);
  if (format != ImageFormat::jpeg && format != ImageFormat::png) return std::nullopt;
  return image_quality(head, source);
}

}  // namespace

std::expected<FileBytes, int> read_file_bytes(const std::filesystem::path& path) {
  return read_whole(path);
}

PhotoAnalysis analyze_photo_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                  const CaptureTimeRule& is_capture_time) {
  PhotoAnalysis result;
  std::span<const std::uint8_t> buffer = bytes;
  std::optional<std::string> text;
  if (is_raw_file(path)) {
    // A RAW file is measured through its preview. Its capture time comes
    // from the preview when that holds one, else from the container's own
    // first bytes, where cameras write it.
    const auto run = find_embedded_jpeg_run(bytes);
    if (run) {
      buffer = bytes.subspan(run->offset, run->length);
      text = find_capture_text(buffer, is_capture_time);
    }
    if (!text) text = find_capture_text(bytes, is_capture_time);
    if (!run) {
      result.captured_at = text ? std::move(*text) : file_time_text(path);
      return result;
    }
  } else {
    text = find_capture_text(buffer, is_capture_time);
  }
  result.captured_at = text ? std::move(*text) : file_time_text(path);
  result.quality = image_quality(buffer);
  return result;
}

PhotoAnalysis analyze_photo(const std::filesystem::path& path, const CaptureTimeRule& is_capture_time) {
  if (is_raw_file(path)) {
    // The preview can lie anywhere in the file: it is read whole.
    const auto bytes = read_file_bytes(path);
    if (bytes) return analyze_photo_bytes(path, *bytes, is_capture_time);
    // Too large to hold: its capture time is looked for in its first bytes below.
    if (bytes.error() != EFBIG) return PhotoAnalysis{file_time_text(path), std::nullopt};
  }
  auto file = open_file(path);
  if (!file) return PhotoAnalysis{file_time_text(path), std::nullopt};
  if (file->size > photo_file_limit) {
    // Too large to measure; its capture time still lies in its first bytes.
    FileBytes head(capture_scan_limit);
    const auto got = read_up_to(file->fd.get(), head.data(), head.size());
    if (got) {
      head.resize(*got);
      if (auto text = find_capture_text(head, is_capture_time)) return PhotoAnalysis{std::move(*text), std::nullopt};
    }
    return PhotoAnalysis{file_time_text(path), std::nullopt};
  }
  // One pass over the file: the decoder reads it piece by piece, and the
  // capture time is looked for in the first bytes as they go by.
  FileSource source(file->fd.get());
  CaptureScan scan(source, is_capture_time);
  std::optional<QualityMetrics> quality;
  if (const auto head = read_format_head(scan)) quality = measure_stream(scan, *head);
  if (source.error() != 0 || !scan.finish()) return PhotoAnalysis{file_time_text(path), std::nullopt};
  PhotoAnalysis result;
  result.captured_at = scan.found() ? std::move(*scan.found()) : file_time_text(path);
  result.quality = quality;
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
  FileSource source(file->fd.get());
  const auto head = read_format_head(source);
  if (!head) return std::unexpected(source.error());
  const ImageFormat format = sniff_image_format(*head);
  if (format != ImageFormat::jpeg && format != ImageFormat::png) return std::nullopt;
  if (file->size > photo_file_limit) return std::nullopt;
  auto measured = measure_stream(source, *head);
  if (source.error() != 0) return std::unexpected(source.error());
  return measured;
}

std::optional<QualityMetrics> measure_photo_file(const std::filesystem::path& path) {
  auto measured = try_measure_photo_file(path);
  return measured ? *measured : std::nullopt;
}

}  // namespace corvanta
