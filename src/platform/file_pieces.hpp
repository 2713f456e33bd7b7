#pragma once
// Reading a few pieces of a file at given offsets, for checks that need only
// small parts of a large file (its first segments, its last bytes).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "platform/files.hpp"

namespace corvanta {

class FilePieces {
 public:
  // Opens a regular file for reading (links followed). Anything else (a
  // folder, a pipe, a device) is refused without waiting on it.
  static std::expected<FilePieces, std::string> open(const std::filesystem::path& path);

  // The file's size when it was opened.
  std::uint64_t size() const { return size_; }

  // Fills `out` from `offset` on: how many bytes were read, fewer only where
  // the file ends.
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  FilePieces(FileHandle fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  FileHandle fd_;
  std::uint64_t size_ = 0;
};

}  // namespace corvanta
