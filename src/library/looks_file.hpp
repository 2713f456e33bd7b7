// A rewrite of an event's looks file ("gallery.json") that can be taken
// back: the operations that write the looks file before their catalog write
// put the old bytes back when a later step fails.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "library/store.hpp"
#include "records/records.hpp"

namespace corvanta {

class LooksFileChange {
 public:
  LooksFileChange() = default;
  LooksFileChange(const LooksFileChange&) = delete;
  LooksFileChange& operator=(const LooksFileChange&) = delete;
  // Puts the old file back unless `keep` was called.
  ~LooksFileChange();

  // Remembers the file's present bytes (or that there is none), then writes
  // the gallery. A failure leaves the file as it was.
  std::expected<void, std::string> write(const LibraryGuard& guard,
                                         const std::filesystem::path& event_root,
                                         const Gallery& gallery);
  // The change is final.
  void keep();
  // Puts the old bytes back (or removes a file that did not exist); best
  // effort, nothing to report.
  void restore();

 private:
  std::filesystem::path path_;
  bool written_ = false;
  std::optional<std::string> previous_;
};

}  // namespace corvanta
