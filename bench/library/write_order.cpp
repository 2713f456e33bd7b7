// The cost of putting copies on disk in a safe order: a 500-photo filing
// (Unsorted into folder 12) and a 300-photo import, each photo 200 KB, in
// a fresh event below the folder given as the first argument (default
// /tmp), so that the figures are of that disk. Prints the median of a few
// rounds of each.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "library/import.hpp"
#include "library/manual_filing.hpp"
#include "library/store.hpp"

namespace fs = std::filesystem;
using namespace corvanta;

namespace {

// Each call draws the next 200 KiB from the generator; the cast keeps the low byte of each 32-bit
// draw.
std::string picture(std::mt19937& random) {
  std::string bytes(200 * 1024, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// dir is the temporary folder holding everything of one round; data_root holds the library's event
// list, root the event's folders and catalog, card the loose files the import reads.
struct Event {
  fs::path dir, data_root, root, card;
  std::string id = "bench-event";
};

// Builds the starting state for both timings: `photos` files in root/Unsorted, each with a catalog
// entry whose only copy is in "Unsorted", plus `card_photos` loose files in card.
Event make_event(const fs::path& below, std::size_t photos, std::size_t card_photos) {
  Event event;
  std::string pattern = (below / "corvanta-bench-XXXXXX").string();
  // mkdtemp rewrites the six X's in place, so it needs the string's own mutable buffer.
  event.dir = ::mkdtemp(pattern.data());
  event.data_root = event.dir / "data";
  event.root = event.dir / "event";
  event.card = event.dir / "card";
  fs::create_directories(event.root / "Unsorted");
  fs::create_directories(event.card);
  // A fixed seed, rebuilt in every call, so each round writes the same bytes.
  std::mt19937 random(7);
  Catalog catalog = default_catalog();
  for (std::size_t i = 0; i < photos; ++i) {
    Photo photo;
    photo.id = "photo-" + std::to_string(i);
    photo.file_name = "IMG_" + std::to_string(i) + ".JPG";
    photo.source_path = (event.dir / "gone" / photo.file_name).string();
    write_file(event.root / "Unsorted" / photo.file_name, picture(random));
    photo.copies["Unsorted"] = photo.file_name;
    photo.placement = "unsorted";
    catalog.photos.push_back(std::move(photo));
  }
  for (std::size_t i = 0; i < card_photos; ++i) write_file(event.card / ("DSC_" + std::to_string(i) + ".JPG"), picture(random));
  auto guard = lock_library(event.data_root);
  EventRecord record;
  record.id = event.id;
  record.name = "Bench";
  record.root = event.root.string();
  record.created_at = "2026-05-01T10:00:00+00:00";
  (void)write_events(guard, event.data_root, {record});
  (void)write_catalog(guard, event.root, catalog);
  ::sync();
  return event;
}

template <typename Step>
double timed(Step&& step) {
  auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy and sorts it; with 3 rounds it returns index 1, the middle value. values must not
// be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path below = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp");
  const std::size_t filed = 500, imported = 300;
  const int rounds = 3;
  std::vector<double> filings, imports;
  for (int round = 0; round < rounds; ++round) {
    Event event = make_event(below, filed, imported);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < filed; ++i) ids.push_back("photo-" + std::to_string(i));
    // The count check sits inside the timed step but only costs anything on failure, when it ends
    // the process.
    filings.push_back(timed([&] {
      auto moved = file_photos_core(event.data_root, event.id, ids, "12");
      if (!moved || moved->count != filed) {
        std::fprintf(stderr, "filing failed: %s\n", moved ? "wrong count" : moved.error().c_str());
        std::exit(1);
      }
    }));
    ::sync();
    imports.push_back(timed([&] {
      auto summary = import_files(event.data_root, event.id, {event.card.string()}, false);
      if (!summary || summary->imported != imported) {
        std::fprintf(stderr, "import failed: %s\n", summary ? "wrong count" : summary.error().c_str());
        std::exit(1);
      }
    }));
    // Removes the whole event so the next round starts from a fresh folder.
    fs::remove_all(event.dir);
  }
  std::printf("filing %zu photos: %.3f s; importing %zu photos: %.3f s (median of %d, below %s)\n", filed,
              median(filings), imported, median(imports), rounds, below.c_str());
  return 0;
}
