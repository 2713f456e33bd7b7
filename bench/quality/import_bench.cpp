// Import on all cores against one core.
//
//   import_bench [folder] [photos]
//
// Imports the photo set of quality_bench (made when missing: `photos` (200)
// noisy 6000x4000 JPEGs at quality 90 in `folder`, /tmp/corvanta-bench/photos)
// into a fresh event twice: with one analysis thread and with one per core.
// Copies, names and photo order are the same in both; only the analyses are
// spread over the cores.

#include <cstdlib>
#include <iostream>

#include "bench_photos.hpp"
#include "library/events.hpp"
#include "library/filing.hpp"
#include "library/import.hpp"

using namespace corvanta;

namespace {

double import_once(const std::filesystem::path& work, const std::filesystem::path& photos, unsigned threads) {
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work / "events");
  const std::filesystem::path data_root = work / "data";
  const auto event = create_event_core(data_root, "Bench", (work / "events").string());
  if (!event) {
    std::cerr << "create event: " << event.error() << "\n";
    std::exit(1);
  }
  const auto start = std::chrono::steady_clock::now();
  const auto summary = import_files(data_root, event->id, {photos.string()}, false, threads);
  const double seconds = bench::seconds_since(start);
  if (!summary) {
    std::cerr << "import: " << summary.error() << "\n";
    std::exit(1);
  }
  std::cout << "  threads " << (threads == 0 ? std::thread::hardware_concurrency() : threads) << ": imported "
            << summary->imported << " in " << seconds << " s\n";
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : "/tmp/corvanta-bench/photos";
  const unsigned count = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 200;
  bench::photo_set(dir, count);
  const std::filesystem::path work = dir.parent_path() / "import-work";
  const double one = import_once(work, dir, 1);
  const double all = import_once(work, dir, 0);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::cout << "(b) import speed-up on " << cores << " cores: " << one / all << " (goal >= " << 0.7 * cores << ")\n";

  // The part that stays on one thread: copying the files into "Unsorted".
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work / "event");
  const Catalog empty;
  FilingTransaction copies(work / "event", empty);
  const auto start = std::chrono::steady_clock::now();
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!copies.place_copy("Unsorted", entry.path(), entry.path().filename().string())) return 1;
  }
  const double serial = bench::seconds_since(start);
  copies.commit();
  std::cout << "    copies alone: " << serial << " s (" << 100.0 * serial / one
            << "% of the one-core import); machine load " << [] {
                 double load[1] = {0};
                 return ::getloadavg(load, 1) == 1 ? load[0] : -1.0;
               }() << "\n";
  std::filesystem::remove_all(work);
  return 0;
}
