// Filing 500 photos of a 5000-photo event by hand, with recognition sharing
// off and on, in one run. Each photo has two subjects with 128-float looks.
// Prints the times and their ratio.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "library/manual_filing.hpp"
#include "library/sharing_queue.hpp"
#include "library/store.hpp"

namespace fs = std::filesystem;
using namespace corvanta;

namespace {

// No error check; a failed write leaves the file short or missing.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// dir is the temporary folder, data_root holds the library records, and root is the event folder
// with its Unsorted copies.
struct Event {
  fs::path dir, data_root, root;
  std::string id = "bench-event";
};

// Each photo gets a 2048-byte card file and an Unsorted copy, two 128-float subjects and
// suggestions for 12 and 7. The event record and catalog are written under the library lock, and
// their results are discarded.
Event make_event(std::size_t photos) {
  Event event;
  char pattern[] = "/tmp/corvanta-bench-XXXXXX";
  event.dir = ::mkdtemp(pattern);
  event.data_root = event.dir / "data";
  event.root = event.dir / "event";
  fs::create_directories(event.root / "Unsorted");
  fs::create_directories(event.dir / "card");
  // Seeded at 7, so the subjects' looks are the same every run.
  std::mt19937 random(7);
  std::normal_distribution<float> noise;
  Catalog catalog = default_catalog();
  for (std::size_t i = 0; i < photos; ++i) {
    Photo photo;
    photo.id = "photo-" + std::to_string(i);
    photo.file_name = "IMG_" + std::to_string(i) + ".JPG";
    photo.source_path = (event.dir / "card" / photo.file_name).string();
    write_file(photo.source_path, std::string(2048, 'x'));
    write_file(event.root / "Unsorted" / photo.file_name, std::string(2048, 'x'));
    photo.copies["Unsorted"] = photo.file_name;
    photo.placement = "unsorted";
    char captured[32];
    // Capture time from the index: i = 3725 gives 11:02:05 (hour 10 + 3725 / 3600, minute 62 % 60,
    // second 3725 % 60).
    std::snprintf(captured, sizeof captured, "2026:05:01 %02zu:%02zu:%02zu", 10 + i / 3600, (i / 60) % 60, i % 60);
    photo.captured_at = captured;
    photo.sharpness = 120.0f;
    photo.suggestions = {{"12", 0.7f}, {"7", 0.5f}};
    for (int s = 0; s < 2; ++s) {
      Subject subject;
      for (int k = 0; k < 128; ++k) subject.embedding.push_back(noise(random));
      subject.face_embedding = subject.embedding;
      subject.number = "12";
      subject.number_confidence = 0.7f;
      subject.area = 0.2f;
      photo.subjects.push_back(subject);
    }
    catalog.photos.push_back(std::move(photo));
  }
  auto guard = lock_library(event.data_root);
  EventRecord record;
  record.id = event.id;
  record.name = "Bench";
  record.root = event.root.string();
  record.created_at = "2026-05-01T10:00:00+00:00";
  (void)write_events(guard, event.data_root, {record});
  (void)write_catalog(guard, event.root, catalog);
  return event;
}

// Times only file_photos_core, filing photos first to first + count - 1 into "12". Exits if filing
// fails or moves a different count.
double file_batch(const Event& event, std::size_t first, std::size_t count) {
  std::vector<std::string> ids;
  for (std::size_t i = first; i < first + count; ++i) ids.push_back("photo-" + std::to_string(i));
  auto start = std::chrono::steady_clock::now();
  auto moved = file_photos_core(event.data_root, event.id, ids, "12");
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!moved || moved->count != count) {
    std::fprintf(stderr, "filing failed: %s\n", moved ? "wrong count" : moved.error().c_str());
    std::exit(1);
  }
  return seconds;
}

}  // namespace

int main() {
  const std::size_t photos = 5000, batch = 500;
  Event event = make_event(photos);
  double off = 0, on = 0;
  const int rounds = 3;
  // Round r files photos 1000r to 1000r + 499 with sharing off and the next 500 with it on. Three
  // rounds use 3000 of the 5000, so no photo is filed twice.
  for (int round = 0; round < rounds; ++round) {
    // The sharing file is removed before each off batch and written with share set to true before
    // each on batch.
    fs::remove(sharing_path(event.data_root));
    off += file_batch(event, static_cast<std::size_t>(round) * 2 * batch, batch);
    write_file(sharing_path(event.data_root), "{\n  \"share\": true\n}");
    on += file_batch(event, static_cast<std::size_t>(round) * 2 * batch + batch, batch);
  }
  // The ratio of the two totals equals the ratio of the two means.
  std::printf("filing %zu of %zu photos: sharing off %.3f s, sharing on %.3f s, ratio %.2f\n", batch, photos,
              off / rounds, on / rounds, on / off);
  fs::remove_all(event.dir);
  return 0;
}
