#include "library/import.hpp"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "library/analysis_store.hpp"
#include "library/filing.hpp"
#include "library/folders.hpp"
#include "library/looks_file.hpp"
#include "library/orderings.hpp"
#include "library/source_facts.hpp"
#include "library/upkeep.hpp"
#include "library/store.hpp"
#include "library/taught_looks.hpp"
#include "platform/files.hpp"
#include "platform/os.hpp"
#include "platform/text.hpp"
#include "platform/time.hpp"
#include "rawscan/rawscan.hpp"

namespace corvanta {

namespace {

constexpr std::string_view data_folder_name = ".orbeline";

std::optional<std::string> real_path(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// `inner` equals `outer` or lies below it, component by component.
bool lies_within(const std::string& inner, const std::string& outer) {
  if (inner == outer) return true;
  if (outer == "/") return !inner.empty() && inner.front() == '/';
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

}  // namespace

bool names_nothing(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && is_missing_error(errno);
}

// Every regular file below `folder`, links not followed, ".orbeline" entries
// left out with everything inside them, unreadable entries left out.
void list_folder_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files) {
  std::vector<std::filesystem::path> pending = {folder};
  while (!pending.empty()) {
    const std::filesystem::path dir = std::move(pending.back());
    pending.pop_back();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    std::vector<std::filesystem::path> subfolders;
    while (const dirent* entry = ::readdir(d)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == ".." || name == data_folder_name) continue;
      std::filesystem::path child = dir / std::string(name);
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_DIR) {
        subfolders.push_back(std::move(child));
      } else if (type == DT_REG) {
        files.push_back(std::move(child));
      }
    }
    ::closedir(d);
    // The order found here does not matter: the collected paths are sorted.
    for (auto& sub : subfolders) pending.push_back(std::move(sub));
  }
}

void collect_photo_files(const std::filesystem::path& path, const std::filesystem::path& event_root,
                         std::vector<std::filesystem::path>& list) {
  if (!is_photo_file(path)) return;
  const auto real_root = real_path(event_root);
  const auto real = real_path(path);
  if (real_root && real && lies_within(*real, *real_root)) return;
  const std::string name = path.filename().native();
  if (is_valid_utf8(name) && !name.empty() && name.front() == '.') return;
  list.push_back(path);
}

std::string import_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (is_valid_utf8(name)) return name;
  std::string ext = file_extension(path).value_or("jpg");
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return is_valid_utf8(ext) && !ext.empty() ? "photo." + ext : "photo.jpg";
}

std::expected<ImportSummary, std::string> import_files(const std::filesystem::path& data_root,
                                                      std::string_view event_id,
                                                      const std::vector<std::string>& paths, bool from_watch,
                                                      unsigned threads) {
  const LibraryGuard guard = lock_library(data_root);
  const auto event = find_event(guard, data_root, event_id);
  if (!event) return std::unexpected(event.error());
  const std::filesystem::path root = event->root;
  // An event whose folder is gone (its drive unplugged, perhaps part-way)
  // records nothing: said, so that nobody takes the card for imported.
  const auto failed = [&](std::string error) {
    if (guard.event_gone(root) || error == missing_event_folder_text(root)) {
      error = missing_event_folder_text(root) + " " + kNothingImportedText;
    }
    return std::unexpected(std::move(error));
  };
  if (auto held = guard.hold_event_to_write(root); !held) return failed(std::move(held.error()));
  auto read = read_catalog(guard, root);
  if (!read) return std::unexpected(read.error());
  Catalog& catalog = *read;
  if (auto inside = check_event_folder(guard, root, root / "Unsorted"); !inside) return std::unexpected(inside.error());

  std::vector<std::filesystem::path> collected;
  std::uint32_t unusable = 0;
  std::vector<std::string> missing;
  for (const std::string& given : paths) {
    if (!is_path_text(given)) {  // the system would read another, shorter path
      ++unusable;
      continue;
    }
    const std::filesystem::path path = given;
    struct stat st {};
    const bool found = ::stat(path.c_str(), &st) == 0;
    if (!found && is_missing_error(errno) && std::find(missing.begin(), missing.end(), given) == missing.end()) {
      missing.push_back(given);
    }
    if (found && S_ISDIR(st.st_mode)) {
      std::vector<std::filesystem::path> files;
      list_folder_files(path, files);
      for (const auto& f : files) collect_photo_files(f, root, collected);
    } else {
      collect_photo_files(path, root, collected);
    }
  }
  sort_paths(collected);

  // Made before anything looks into the catalog, which it may rewrite.
  FilingTransaction copies(guard, root, catalog);
  // The photos of each known source. A file at a known source is skipped
  // only while it is still one of those photos; otherwise (a reused card, a
  // new tethered session) it is a new photo.
  std::unordered_map<std::string, std::vector<std::size_t>> known;
  for (std::size_t i = 0; i < catalog.photos.size(); ++i) known[catalog.photos[i].source_path].push_back(i);
  std::unordered_set<std::string> taken_now;  // sources accepted by this import
  SourceFacts facts = read_source_facts(guard, root);
  bool facts_changed = false;

  struct Accepted {
    std::filesystem::path path;
    std::string source;
    std::string file_name;
    std::string copy_name;
    std::optional<FileLook> look;
    PhotoAnalysis analysis;
    std::optional<std::size_t> completes;  // the position of the known photo it completes
  };
  std::vector<Accepted> accepted;
  accepted.reserve(collected.size());
  // The reports of the completed photos, about their unfinished pictures:
  // the looks they taught leave the looks file (read once one is needed).
  std::vector<std::vector<Subject>> forgotten;
  std::optional<Gallery> looks;
  ImportSummary summary;
  summary.skipped = unusable;
  summary.missing = std::move(missing);
  {
    // Analyses run on the workers while this thread copies; `accepted` never
    // grows past its reserve, so the workers' elements stay in place.
    WorkQueue analyses(threads, [&accepted](std::size_t i) { accepted[i].analysis = analyze_photo(accepted[i].path); });
    for (const auto& path : collected) {
      std::string source = utf8_lossy(path.native());
      if (!taken_now.insert(source).second) {
        ++summary.skipped;
        continue;
      }
      const std::optional<FileLook> look = look_of(path);
      if (from_watch && std::find(catalog.retired_sources.begin(), catalog.retired_sources.end(), source) !=
                            catalog.retired_sources.end()) {
        // Retired while it holds the dropped photo (or when what that photo
        // looked like is not known).
        const auto dropped = look ? matches_dropped_photo(facts, catalog.photos, source, *look) : std::nullopt;
        if (!dropped || *dropped) {
          ++summary.skipped;
          continue;
        }
      }
      if (auto photos = known.find(source); photos != known.end()) {
        bool same = false;
        std::optional<std::size_t> grown;  // the latest photo that the file completes
        for (std::size_t i : photos->second) {
          const Photo& photo = catalog.photos[i];
          bool confirmed = false;
          if (!look) continue;
          const SourceMatch match = match_source(root, photo, facts, path, *look, confirmed);
          if (match == SourceMatch::grown) grown = i;
          if (match != SourceMatch::same) continue;
          same = true;
          if (confirmed) {
            facts.insert_or_assign(photo.id, SourceFact{photo.source_path, *look});
            facts_changed = true;
          }
          break;
        }
        // A file that cannot be examined is left for a later import.
        if (same || !look) {
          ++summary.skipped;
          continue;
        }
        if (grown) {
          ++summary.skipped;
          // On a failure the photo stays as it was and waits for a later
          // import.
          Photo completing = catalog.photos[*grown];
          if (!completing.subjects.empty() && !looks) {
            auto read_looks = read_gallery(guard, root);
            if (!read_looks) continue;
            looks = std::move(*read_looks);
          }
          const auto before = copies.savepoint();
          if (auto done = complete_photo(copies, completing, path); !done) {
            if (!copies.stopped().empty()) return failed(copies.stopped());
            copies.roll_back_to(before);
            // Said, naming the copy that stays unfinished, and not counted.
            summary.not_completed.push_back(std::move(done.error()));
            continue;
          }
          forgotten.push_back(std::move(catalog.photos[*grown].subjects));
          catalog.photos[*grown] = std::move(completing);
          accepted.push_back({path, std::move(source), {}, {}, look, {}, *grown});
          analyses.push(accepted.size() - 1);
          continue;
        }
      }
      if (!from_watch) unretire_source(catalog.retired_sources, source);
      std::string file_name = import_file_name(path);
      auto copy = copies.place_copy("Unsorted", path, file_name);
      if (!copy) {
        // Without its journal, or its folder, the event takes no copy at
        // all: said, not counted.
        if (!copies.stopped().empty()) return failed(copies.stopped());
        ++summary.skipped;
        continue;
      }
      accepted.push_back({path, std::move(source), std::move(file_name), std::move(*copy), look, {}, std::nullopt});
      analyses.push(accepted.size() - 1);
    }
    analyses.finish();
  }
  // The copies are made in batches; one that could not be made is a file
  // that could not be copied, and its photo is not imported.
  copies.place_pending();
  if (!copies.stopped().empty()) return failed(copies.stopped());
  std::unordered_set<std::string> unplaced;
  for (FilingTransaction::Unplaced& copy : copies.take_unplaced()) unplaced.insert(std::move(copy.name));

  for (Accepted& a : accepted) {
    if (a.completes) {
      Photo& photo = catalog.photos[*a.completes];
      photo.captured_at = std::move(a.analysis.captured_at);
      photo.sharpness.reset();
      photo.mean_luma.reset();
      photo.highlight_clip.reset();
      if (a.analysis.quality) {
        photo.sharpness = a.analysis.quality->sharpness;
        photo.mean_luma = a.analysis.quality->mean_luma;
        photo.highlight_clip = a.analysis.quality->highlight_clip;
      }
      continue;
    }
    if (unplaced.contains(a.copy_name)) {
      ++summary.skipped;
      continue;
    }
    Photo photo;
    photo.id = new_uuid_v4();
    photo.source_path = std::move(a.source);
    photo.file_name = std::move(a.file_name);
    photo.copies.emplace("Unsorted", std::move(a.copy_name));
    photo.placement = "unsorted";
    photo.imported_at = now_rfc3339();
    photo.captured_at = std::move(a.analysis.captured_at);
    if (a.analysis.quality) {
      photo.sharpness = a.analysis.quality->sharpness;
      photo.mean_luma = a.analysis.quality->mean_luma;
      photo.highlight_clip = a.analysis.quality->highlight_clip;
    }
    if (a.look) {
      facts.insert_or_assign(photo.id, SourceFact{photo.source_path, *a.look});
      facts_changed = true;
    }
    catalog.photos.push_back(std::move(photo));
    ++summary.imported;
  }
  if (std::find(catalog.folders.begin(), catalog.folders.end(), "Unsorted") == catalog.folders.end()) {
    catalog.folders.insert(catalog.folders.begin(), "Unsorted");
  }
  LooksFileChange looks_file;
  if (looks) {
    bool changed = false;
    for (const auto& report : forgotten) changed = take_back_report_looks(*looks, report, catalog.photos) || changed;
    if (changed) {
      if (auto written = looks_file.write(guard, root, *looks); !written) return failed(std::move(written.error()));
    }
  }
  auto done = commit_filing(guard, data_root, copies, catalog);
  if (!done) return failed(std::move(done.error()));
  summary.not_removed = std::move(*done);
  looks_file.keep();
  std::uint32_t completions = 0;
  for (const Accepted& a : accepted) {
    if (!a.completes) continue;
    const Photo& photo = catalog.photos[*a.completes];
    // A copy left as it was keeps the old look, so that the next import
    // completes it again; the photo is not told as completed, and the copy
    // is named with why it stayed.
    bool in_place = true;
    for (const auto& [folder, stored] : photo.copies) {
      const auto path = copy_path(root, folder, stored);
      if (!path) continue;
      const auto& unreplaced = copies.unreplaced();
      const auto it = std::find(unreplaced.begin(), unreplaced.end(), *path);
      if (it == unreplaced.end()) continue;
      in_place = false;
      const auto at = static_cast<std::size_t>(it - unreplaced.begin());
      summary.not_completed.push_back(replacement_failure_text(*path, copies.unreplaced_errors().at(at)));
    }
    if (!in_place) continue;
    ++completions;
    if (photo.placement == "manual") summary.completed_by_hand.push_back(photo.id);
    if (a.look) {
      facts.insert_or_assign(photo.id, SourceFact{photo.source_path, *a.look});
      facts_changed = true;
    }
  }
  summary.completed = completions;
  // After the catalog: facts that are lost only cost a byte comparison at
  // the next import, which writes them again.
  const std::size_t before = facts.size();
  prune_source_facts(facts, catalog);
  if (facts_changed || facts.size() != before) (void)write_source_facts(guard, root, facts);
  return summary;
}

}  // namespace corvanta
