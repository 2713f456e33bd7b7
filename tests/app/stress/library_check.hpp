#pragma once
// Checks a data root the way a photographer would want it after anything,
// a killed process included: the events index, every catalog and looks file
// parse; every photo of a catalog still has a copy file, and each copy holds
// exactly its photo's source bytes; no two photos claim one file; files in
// the event's folders that no photo records are counted as orphans; cached
// thumbnails decode; leftover temporary files are counted and never recorded
// as photo data.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace corvanta::stress {

struct CheckRules {
  // Every copy the catalog records must be on disk (not only one per photo).
  bool every_copy_present = false;
  // Files in the event's folders that no photo records are allowed (a killed
  // operation may leave the copies it had made).
  bool orphans_allowed = true;
};

struct LibraryState {
  // Each a sentence naming the file and what is wrong with it.
  std::vector<std::string> faults;

  std::size_t events = 0;
  std::size_t photos = 0;
  std::size_t copies = 0;           // recorded copies whose files are there
  std::size_t missing_copies = 0;   // recorded copies whose files are gone
  std::size_t orphans = 0;          // files in event folders no photo records
  std::size_t partial_orphans = 0;  // of which not a whole JPEG (a copy cut short)
  std::size_t number_orphans = 0;   // of which in a number folder
  std::size_t temporaries = 0;      // leftover temporary files and folders
  std::size_t thumbnails = 0;
  std::size_t crop_mismatches = 0;  // photos whose crop files and records differ

  // What the counts above stand for, one line each (for the report).
  std::vector<std::string> notes;

  // Per event id: the photo ids, and those by placement.
  std::map<std::string, std::vector<std::string>> photo_ids;
  std::map<std::string, std::map<std::string, std::vector<std::string>>> by_placement;
  // Per event id: its root.
  std::map<std::string, std::filesystem::path> roots;
};

LibraryState check_library(const std::filesystem::path& data_root, const CheckRules& rules);

}  // namespace corvanta::stress
