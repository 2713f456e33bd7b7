#include "sort/owed.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "library/store.hpp"
#include "platform/files.hpp"
#include "records/json.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

// One reader or writer of the record at a time.
std::mutex& record_mutex() {
  static auto* mutex = new std::mutex;  // used until _exit
  return *mutex;
}

std::expected<std::vector<std::string>, std::string> read_marks(const fs::path& path) {
  auto bytes = read_file_if_exists(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!*bytes) return std::vector<std::string>{};
  auto parsed = parse_json<std::vector<std::string>>(**bytes);
  if (!parsed) return std::vector<std::string>{};
  return std::move(*parsed);
}

std::expected<void, std::string> write_marks(const fs::path& path, const std::vector<std::string>& marks) {
  if (marks.empty()) return remove_if_exists(path);
  auto bytes = to_pretty_json(marks);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return write_atomic(path, *bytes);
}

}  // namespace

fs::path sorts_owed_path(const fs::path& data_root) { return data_root / "sorts-owed.json"; }

std::expected<void, std::string> mark_sort_owed(const fs::path& data_root, std::string_view event_id) {
  const std::lock_guard lock(record_mutex());
  const fs::path path = sorts_owed_path(data_root);
  auto marks = read_marks(path);
  if (!marks) return std::unexpected(std::move(marks.error()));
  if (std::ranges::find(*marks, event_id) != marks->end()) return {};
  marks->emplace_back(event_id);
  return write_marks(path, *marks);
}

std::expected<void, std::string> clear_sort_owed(const fs::path& data_root, std::string_view event_id) {
  const std::lock_guard lock(record_mutex());
  const fs::path path = sorts_owed_path(data_root);
  auto marks = read_marks(path);
  if (!marks) return std::unexpected(std::move(marks.error()));
  const auto erased = std::erase(*marks, event_id);
  if (erased == 0) return {};
  return write_marks(path, *marks);
}

std::expected<ImportSummary, std::string> owing_sort(const fs::path& data_root, std::string_view event_id,
                                                     std::expected<ImportSummary, std::string> imported) {
  if (imported && imported->imported + imported->completed > 0) (void)mark_sort_owed(data_root, event_id);
  return imported;
}

std::expected<bool, std::string> is_sort_owed(const fs::path& data_root, std::string_view event_id) {
  const std::lock_guard lock(record_mutex());
  auto marks = read_marks(sorts_owed_path(data_root));
  if (!marks) return std::unexpected(std::move(marks.error()));
  return std::ranges::find(*marks, event_id) != marks->end();
}

}  // namespace corvanta
