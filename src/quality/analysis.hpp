#pragma once

// What one photo file yields before any recognition: its capture time and
// its quality measures. RAW files are read through their embedded preview.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "quality/measures.hpp"

namespace corvanta {

struct PhotoAnalysis {
  std::string captured_at;  // "%Y:%m:%d %H:%M:%S", or "" when nothing is known
  std::optional<QualityMetrics> quality;
};

// The rule that accepts a 19-byte capture-time text as a real date and time
// (the library's `capture_seconds` has a value for it).
using CaptureTimeRule = std::function<bool(std::string_view)>;

// Largest photo file read whole. Nothing larger can be decoded within the
// decode memory limit, and reading it would only exhaust memory.
inline constexpr std::uint64_t photo_file_limit = 1024ull * 1024 * 1024;

// Reads a whole file into memory of exactly its size; the failure is the
// errno value (EFBIG beyond `photo_file_limit`), or kNotRegularFile for
// anything but a regular file (`open_regular`; `open_failure_text` words
// either).
std::expected<FileBytes, int> read_file_bytes(const std::filesystem::path& path);

// Never fails: an unreadable file gets its file time, a RAW file without a
// preview or an image that cannot be decoded gets no measures. A JPEG or PNG
// file is decoded as it is read, never held whole in memory. A RAW file's
// capture time is the one in its preview, else the one in the file's own
// first bytes (`capture_scan_limit`), else its file time.
PhotoAnalysis analyze_photo(const std::filesystem::path& path, const CaptureTimeRule& is_capture_time);

// The same on bytes already read from `path`.
PhotoAnalysis analyze_photo_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                  const CaptureTimeRule& is_capture_time);

// The quality measures of a file alone, for photos measured after their
// import. Reads only the first bytes of a file whose content can never be
// measured (not JPEG or PNG); a RAW file is measured through its preview.
std::optional<QualityMetrics> measure_photo_file(const std::filesystem::path& path);

// The same, telling an unreadable file (the errno value, or kNotRegularFile)
// from content that was read and cannot be measured (none).
std::expected<std::optional<QualityMetrics>, int> try_measure_photo_file(const std::filesystem::path& path);

}  // namespace corvanta
