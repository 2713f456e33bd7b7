#include "library/typed_filings.hpp"


#include <map>
#include <mutex>
#include <optional>

#include "library/numbers.hpp"
#include "library/store.hpp"
#include "platform/files.hpp"
#include "platform/os.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

// Writers and the taker of the record, one at a time (never held while a
// catalog is read).
std::mutex& record_mutex() {
  static auto* mutex = new std::mutex;  // used until _exit
  return *mutex;
}

// The names of the filing's photos that are in the catalog but not in every
// folder typed for them.
std::vector<std::string> photos_not_filed(const Catalog& catalog, const TypedFiling& filing,
                                          const std::vector<std::string>& folders) {
  std::vector<std::string> names;
  for (const std::string& id : filing.photo_ids) {
    for (const Photo& photo : catalog.photos) {
      if (photo.id != id) continue;
      for (const std::string& folder : folders) {
        if (!photo.copies.contains(folder)) {
          names.push_back(photo.file_name);
          break;
        }
      }
      break;
    }
  }
  return names;
}

}  // namespace

fs::path typed_filings_path(const fs::path& data_root) { return data_root / "typed-filings.json"; }

std::expected<void, std::string> note_typed_filings(const fs::path& data_root,
                                                    const std::vector<TypedFiling>& filings) {
  const std::lock_guard lock(record_mutex());
  const fs::path path = typed_filings_path(data_root);
  if (filings.empty()) return remove_if_exists(path);
  auto bytes = to_pretty_json(filings);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return write_atomic(path, *bytes);
}

std::expected<std::vector<UnmadeFiling>, std::string> take_unmade_filings(const fs::path& data_root) {
  std::vector<TypedFiling> filings;
  {
    const std::lock_guard lock(record_mutex());
    const fs::path path = typed_filings_path(data_root);
    auto bytes = read_file_if_exists(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!*bytes) return std::vector<UnmadeFiling>{};
    if (auto parsed = parse_json<std::vector<TypedFiling>>(**bytes)) filings = std::move(*parsed);
    if (auto removed = remove_if_exists(path); !removed) return std::unexpected(std::move(removed.error()));
  }
  std::vector<UnmadeFiling> unmade;
  if (filings.empty()) return unmade;

  const LibraryGuard guard = lock_library(data_root);
  auto events = read_events(guard, data_root);
  if (!events) return std::unexpected(std::move(events.error()));
  std::map<std::string, std::optional<Catalog>, std::less<>> catalogs;  // none: it could not be read
  for (const TypedFiling& filing : filings) {
    const EventRecord* event = nullptr;
    for (const EventRecord& record : *events) {
      if (record.id == filing.event_id) {
        event = &record;
        break;
      }
    }
    if (event == nullptr) continue;
    std::vector<std::string> folders;
    for (const std::string& number : filing.numbers) {
      if (auto folder = normalize_folder(number)) folders.push_back(std::move(*folder));
    }
    // A filing of no folder could never be made, and was never sent.
    if (folders.empty() || folders.size() != filing.numbers.size()) continue;
    auto known = catalogs.find(event->id);
    if (known == catalogs.end()) {
      auto catalog = read_catalog(guard, event->root);
      known = catalogs.emplace(event->id, catalog ? std::optional(std::move(*catalog)) : std::nullopt).first;
    }
    std::vector<std::string> names;
    if (known->second) {
      names = photos_not_filed(*known->second, filing, folders);
      if (names.empty()) continue;
    }
    unmade.push_back(UnmadeFiling{event->id, event->name, std::move(names), std::move(folders)});
  }
  return unmade;
}

}  // namespace corvanta
