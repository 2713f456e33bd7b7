#pragma once

// Camera RAW files and the bytes inside photo files that the rest of the
// system needs without decoding an image: the embedded JPEG preview of a RAW
// file, the capture-time text and the file's modification time.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// The extension of a path's final component: the text after its last dot.
// A final component that begins with its only dot (".profile") has none, and
// neither has a component without a dot. The text is returned as it stands.
std::optional<std::string> file_extension(const std::filesystem::path& path);

// True when the extension, lower-cased in ASCII, is one of the ten RAW
// extensions (cr2 cr3 nef arw raf rw2 orf dng pef srw). The file is not opened.
bool is_raw_file(const std::filesystem::path& path);

// True for the fourteen photo extensions: jpg jpeg png webp and the RAW ones.
bool is_photo_file(const std::filesystem::path& path);

// One JPEG stream inside a larger buffer: `offset` of its FF D8 and `length`
// up to and including its FF D9.
struct JpegRun {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The largest embedded JPEG that a baseline or progressive decoder can read.
// Candidates start at FF D8; each is followed through its marker segments
// (segments skipped by their length, entropy-coded data scanned for the next
// marker) to its FF D9. Only streams whose frame is SOF0, SOF1 or SOF2 and
// that hold a scan count; the largest wins, the earliest of equal ones. The
// work is linear in the size of the buffer whatever its content.
std::optional<JpegRun> find_embedded_jpeg_run(std::span<const std::uint8_t> bytes);

// A copy of the run above, or none.
std::optional<std::vector<std::uint8_t>> find_embedded_jpeg(std::span<const std::uint8_t> bytes);

// Bytes of a buffer examined by the capture-time scan, and the text's length.
inline constexpr std::size_t capture_scan_limit = 262144;
inline constexpr std::size_t capture_text_length = 19;

// The first 19-byte window within the first 262144 bytes shaped like
// "dddd:dd:dd dd:dd:dd" that `is_capture_time` accepts (the caller's rule
// for a real date and time); none when there is no such window.
std::optional<std::string> find_capture_text(std::span<const std::uint8_t> bytes,
                                             const std::function<bool(std::string_view)>& is_capture_time);

// The file's last modification time in UTC as "%Y:%m:%d %H:%M:%S"; links are
// followed. "" when the file's metadata cannot be read.
std::string file_time_text(const std::filesystem::path& path);

}  // namespace corvanta
