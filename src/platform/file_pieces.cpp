/*
 * Opens a regular file once, through open_regular, and records its size from fstat. It then reads
 * byte ranges with pread, which never moves the descriptor's offset, so read_at is const and can
 * read any offsets in any order.
 */
#include "platform/file_pieces.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/os.hpp"

namespace corvanta {

std::expected<FilePieces, std::string> FilePieces::open(const std::filesystem::path& path) {
  // Never waits on a named pipe or a device: those are refused.
  auto fd = open_regular(path, O_RDONLY);
  if (!fd) return std::unexpected(open_failure_text(fd.error()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(os_error_text(errno));
  // A negative st_size is taken as 0.
  return FilePieces(std::move(*fd), st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
}

std::expected<std::size_t, std::string> FilePieces::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t used = 0;
  while (used < out.size()) {
    const std::uint64_t at = offset + used;
    // An offset past what off_t can hold ends the read early, as if the file ended there.
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
    const ssize_t got = ::pread(fd_.get(), out.data() + used, out.size() - used, static_cast<off_t>(at));
    if (got < 0) {
      // An interrupted pread is retried at the same position.
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  return used;
}

}  // namespace corvanta
