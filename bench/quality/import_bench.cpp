// Import on all cores against one core: time, CPU and peak memory.
//
//   import_bench [folder] [photos]
//
// Imports the photo set of quality_bench (made when missing: `photos` (40)
// noisy 6000x4000 JPEGs at quality 90 in `folder`, /tmp/corvanta-bench/photos)
// into a fresh event twice: with one analysis thread and with one per core.
// Each import runs in a child process of its own, so its peak resident memory
// and CPU time are its own. Copies, names and photo order are the same in
// both; only the analyses are spread over the cores. On a shared machine the
// speed-up of djpeg runs on the same photos, one against one per core, shows
// what the machine gave at the time.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "bench_photos.hpp"
#include "library/events.hpp"
#include "library/filing.hpp"
#include "library/import.hpp"

extern char** environ;

using namespace corvanta;

namespace {

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;
  double peak_mb = 0;
};

double import_in_child(const std::filesystem::path& work, const std::filesystem::path& photos, unsigned threads) {
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work / "events");
  const std::filesystem::path data_root = work / "data";
  const auto event = create_event_core(data_root, "Bench", (work / "events").string());
  if (!event) {
    std::cerr << "create event: " << event.error() << "\n";
    std::_Exit(1);
  }
  const auto start = std::chrono::steady_clock::now();
  const auto summary = import_files(data_root, event->id, {photos.string()}, false, threads);
  const double seconds = bench::seconds_since(start);
  if (!summary) {
    std::cerr << "import: " << summary.error() << "\n";
    std::_Exit(1);
  }
  return seconds;
}

Run import_once(const std::filesystem::path& work, const std::filesystem::path& photos, unsigned threads) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::exit(1);
  const pid_t child = ::fork();
  if (child < 0) std::exit(1);
  if (child == 0) {
    ::close(pipe_fds[0]);
    const double seconds = import_in_child(work, photos, threads);
    const bool sent = ::write(pipe_fds[1], &seconds, sizeof seconds) == sizeof seconds;
    std::_Exit(sent ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  Run run;
  const bool got = ::read(pipe_fds[0], &run.seconds, sizeof run.seconds) == sizeof run.seconds;
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "the import with " << threads << " threads failed\n";
    std::exit(1);
  }
  const auto seconds_of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  run.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::cout << "  threads " << (threads == 0 ? std::thread::hardware_concurrency() : threads) << ": " << run.seconds
            << " s, CPU " << run.cpu_seconds << " s, peak " << run.peak_mb << " MB\n";
  return run;
}

double load_average() { return bench::load_average(); }

// What the machine gives now to work that shares nothing: `djpeg` on every
// photo, `parallel` processes at a time. Wall seconds.
double djpeg_all(const std::vector<std::filesystem::path>& photos, unsigned parallel) {
  const auto start = std::chrono::steady_clock::now();
  std::size_t next = 0;
  unsigned running = 0;
  while (next < photos.size() || running > 0) {
    while (running < parallel && next < photos.size()) {
      std::string name = "djpeg", out_flag = "-outfile", out = "/dev/null", in = photos[next++].string();
      char* argv[] = {name.data(), out_flag.data(), out.data(), in.data(), nullptr};
      pid_t pid = 0;
      if (::posix_spawnp(&pid, "djpeg", nullptr, nullptr, argv, environ) != 0) std::exit(1);
      ++running;
    }
    int status = 0;
    if (::wait(&status) > 0) --running;
  }
  return bench::seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : "/tmp/corvanta-bench/photos";
  const unsigned count = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 40;
  const auto photos = bench::photo_set(dir, count);
  const std::filesystem::path work = dir.parent_path() / "import-work";
  std::cout << "machine load before: " << load_average() << "\n";
  const Run one = import_once(work, dir, 1);
  const Run all = import_once(work, dir, 0);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::cout << "(b) import speed-up on " << cores << " cores: " << one.seconds / all.seconds
            << " (goal >= " << 0.7 * cores << "); CPU " << all.cpu_seconds / one.cpu_seconds
            << "x one thread's; peak memory " << all.peak_mb / one.peak_mb << "x one thread's (goal <= 2)\n";
  const double djpeg_one = djpeg_all(photos, 1);
  const double djpeg_many = djpeg_all(photos, cores);
  std::cout << "    the machine now: djpeg on the same photos, " << cores << " at a time against one: "
            << djpeg_one / djpeg_many << "x\n";

  // The part that stays on one thread: copying the files into "Unsorted".
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work / "event");
  Catalog empty;
  const LibraryGuard guard = lock_library(work / "data");
  FilingTransaction copies(guard, work / "event", empty);
  const auto start = std::chrono::steady_clock::now();
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!copies.place_copy("Unsorted", entry.path(), entry.path().filename().string())) return 1;
  }
  if (!copies.make_durable()) return 1;
  const double serial = bench::seconds_since(start);
  copies.commit();
  std::cout << "    copies alone: " << serial << " s (" << 100.0 * serial / one.seconds
            << "% of the one-core import); machine load after: " << load_average() << "\n";
  std::filesystem::remove_all(work);
  return 0;
}
