#pragma once

// Whether a photo file that may still be being written already holds all its
// bytes, told from its format's own structure while reading only small
// pieces of it (the first bytes, a chain of segment or directory headers, the
// last 64 KiB). A camera's transfer into a watch folder writes under the
// final name and can stall part-way.
//
// - JPEG: its segments lead to its first scan within the file, and the file
//   ends with the end-of-image marker FF D9 after that scan. Bytes 00 and FF
//   after the marker are allowed (some cameras pad their files with them);
//   anything else appended after the image (a phone's trailer) makes it look
//   unfinished.
// - PNG: it ends with its IEND chunk, padding allowed as for JPEG.
// - WebP: it holds the bytes its RIFF header counts.
// - RAW in a TIFF structure (CR2, NEF, ARW, DNG, ORF, RW2, PEF, SRW): it
//   holds every strip, tile and JPEG that its image directories (the chain
//   and their sub-directories) point to. CR3 (ISO media boxes): its boxes
//   follow one another up to exactly its end, the media data among them. RAF: it holds the preview and
//   the sensor data its header points to.
// - A file shorter than the first bytes that tell one of these formats is
//   partial (an empty file too).
// - A file that ends in 4 KiB of zero bytes (or holds nothing else) is
//   partial, unless it is a JPEG or PNG whose end mark comes before them: some
//   transfer tools and cameras reserve a file's whole size first and fill it
//   in from the start, so its structure may already point to all its size.
// Any other content, or a structure that cannot be followed, is `unknown`:
// nothing here can tell. A file that ends exactly after an inner end (a
// multi-picture JPEG cut between its pictures) can look whole.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace corvanta {

enum class Wholeness { whole, partial, unknown };

// Fills `out` from `offset` on: how many bytes were read, fewer only where
// the data ends.
using PieceReader =
    std::function<std::expected<std::size_t, std::string>(std::uint64_t offset, std::span<std::uint8_t> out)>;

// The verdict on data of `size` bytes read through `read_at`. A failed read
// gives `unknown`.
Wholeness photo_wholeness(std::uint64_t size, const PieceReader& read_at);

// The same on a regular file (links followed); `unknown` when it cannot be
// opened or read.
Wholeness photo_file_wholeness(const std::filesystem::path& path);

}  // namespace corvanta
