#include "quality/analysis.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "rawscan/rawscan.hpp"

namespace corvanta {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to `limit` bytes (all when limit is 0).
std::expected<std::vector<std::uint8_t>, int> read_prefix(const std::filesystem::path& path, std::size_t limit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  if (limit == 0 && static_cast<std::uint64_t>(st.st_size) > photo_file_limit) return std::unexpected(EFBIG);
  std::vector<std::uint8_t> out;
  std::size_t expected = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  if (limit != 0 && expected > limit) expected = limit;
  out.resize(expected > 0 ? expected : 65536);
  std::size_t used = 0;
  for (;;) {
    if (limit != 0 && used >= limit) break;
    if (limit == 0 && used > photo_file_limit) return std::unexpected(EFBIG);  // grew while read
    if (used == out.size()) out.resize(out.size() * 2);
    std::size_t want = out.size() - used;
    if (limit != 0 && want > limit - used) want = limit - used;
    const ssize_t got = ::read(fd.get(), out.data() + used, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  out.resize(used);
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, int> read_file_bytes(const std::filesystem::path& path) {
  return read_prefix(path, 0);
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
  const auto bytes = read_file_bytes(path);
  if (bytes) return analyze_photo_bytes(path, *bytes, is_capture_time);
  if (bytes.error() == EFBIG) {
    // Too large to measure; its capture time still lies in its first bytes.
    if (const auto head = read_prefix(path, capture_scan_limit)) {
      if (auto text = find_capture_text(*head, is_capture_time)) return PhotoAnalysis{std::move(*text), std::nullopt};
    }
  }
  return PhotoAnalysis{file_time_text(path), std::nullopt};
}

std::expected<std::optional<QualityMetrics>, int> try_measure_photo_file(const std::filesystem::path& path) {
  const bool raw = is_raw_file(path);
  if (!raw) {
    const auto head = read_prefix(path, 16);
    if (!head) return std::unexpected(head.error());
    const ImageFormat format = sniff_image_format(*head);
    if (format != ImageFormat::jpeg && format != ImageFormat::png) return std::nullopt;
  }
  const auto bytes = read_file_bytes(path);
  if (!bytes) {
    if (bytes.error() == EFBIG) return std::nullopt;
    return std::unexpected(bytes.error());
  }
  if (raw) {
    const auto run = find_embedded_jpeg_run(*bytes);
    if (!run) return std::nullopt;
    return image_quality(std::span<const std::uint8_t>(*bytes).subspan(run->offset, run->length));
  }
  return image_quality(*bytes);
}

std::optional<QualityMetrics> measure_photo_file(const std::filesystem::path& path) {
  auto measured = try_measure_photo_file(path);
  return measured ? *measured : std::nullopt;
}

}  // namespace corvanta
