// Photo analysis against djpeg, thumbnails against vipsthumbnail.
//
//   quality_bench [folder] [photos] [measured] [rounds]
//
// Makes `photos` (40) noisy 6000x4000 JPEGs at quality 90 in `folder`
// (/tmp/corvanta-bench/photos) and as many camera-like 24-megapixel JPEGs
// (4:2:2, quality 95, restart markers, Exif) beside it in "camera" when
// missing, then on `measured` (10) of each:
//  (a) one analysis (read, full decode, reduction, measures) against
//      `djpeg` decoding the same file fully, photo by photo in turn, as wall
//      time and as CPU time; both run on the one core the benchmark pins
//      itself to (a virtual machine's cores differ in speed from moment to
//      moment, which moved single runs by 20%), in `rounds` (5) rounds, and
//      the round with the median ratio is reported;
//  (c) the small thumbnail (480 box, read, decode, scale, encode, write)
//      against `vipsthumbnail -s 480` on the same files, one thread each
//      (VIPS_CONCURRENCY=1) on the same pinned core, in rounds, median
//      reported; then vipsthumbnail with its default threads on every core.

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "quality/analysis.hpp"
#include "quality/thumbnail_image.hpp"
#include "bench_photos.hpp"

extern char** environ;

using namespace corvanta;

namespace {

int run(const std::string& command) {
  const int rc = std::system(command.c_str());
  if (rc != 0) std::cerr << "command failed (" << rc << "): " << command << "\n";
  return rc;
}

double cpu_of(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double own_cpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return cpu_of(u);
}

// Runs `djpeg -outfile /dev/null file` (no shell): its wall and CPU seconds.
std::pair<double, double> djpeg(const std::filesystem::path& file) {
  std::string name = "djpeg", out_flag = "-outfile", out = "/dev/null", in = file.string();
  char* argv[] = {name.data(), out_flag.data(), out.data(), in.data(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "djpeg", nullptr, nullptr, argv, environ) != 0) {
    std::cerr << "djpeg could not be started\n";
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "djpeg failed on " << file << "\n";
    std::exit(1);
  }
  return {bench::seconds_since(start), cpu_of(usage)};
}

struct Round {
  double ours_wall = 0, ours_cpu = 0, theirs_wall = 0, theirs_cpu = 0;
  double ratio() const { return ours_wall / theirs_wall; }
};

// (a) on one set: analyses and djpeg runs in turn, photo by photo, in
// `rounds` rounds; prints every round's ratio and the median round.
void analysis_against_djpeg(const char* set, const std::vector<std::filesystem::path>& files, unsigned rounds) {
  std::vector<Round> all;
  float checksum = 0;
  for (unsigned r = 0; r < rounds; ++r) {
    Round round;
    checksum = 0;
    for (const auto& f : files) {
      const double cpu_before = own_cpu();
      const auto start = std::chrono::steady_clock::now();
      const PhotoAnalysis a = analyze_photo(f, [](std::string_view) { return true; });
      round.ours_wall += bench::seconds_since(start);
      round.ours_cpu += own_cpu() - cpu_before;
      if (!a.quality) {
        std::cerr << "analysis failed for " << f << "\n";
        std::exit(1);
      }
      checksum += a.quality->sharpness;
      const auto [wall, cpu] = djpeg(f);
      round.theirs_wall += wall;
      round.theirs_cpu += cpu;
    }
    all.push_back(round);
  }
  std::cout << "(a) " << set << ": wall ratio per round";
  for (const auto& r : all) std::cout << " " << r.ratio();
  std::cout << "\n";
  std::sort(all.begin(), all.end(), [](const Round& a, const Round& b) { return a.ratio() < b.ratio(); });
  const Round& m = all[all.size() / 2];
  const double n = static_cast<double>(files.size());
  std::cout << "(a) " << set << ", median round: analysis " << m.ours_wall / n * 1000 << " ms/photo (CPU "
            << m.ours_cpu / n * 1000 << "), djpeg " << m.theirs_wall / n * 1000 << " ms/photo (CPU "
            << m.theirs_cpu / n * 1000 << "); ratio wall " << m.ratio() << ", CPU " << m.ours_cpu / m.theirs_cpu
            << " (goal <= 1.1)   [checksum " << checksum << ", load " << bench::load_average() << "]\n";
}

// Keeps this process, and the djpeg runs it starts, on the core it is on now.
int pin_to_this_core() {
  const int cpu = ::sched_getcpu();
  if (cpu < 0) return -1;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : "/tmp/corvanta-bench/photos";
  const unsigned count = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 40;
  const unsigned measured = std::min(count, argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 10u);
  const unsigned rounds = std::max(1, argc > 4 ? std::atoi(argv[4]) : 5);
  auto start = std::chrono::steady_clock::now();
  const auto all = bench::photo_set(dir, count);
  const auto camera = bench::camera_set(dir.parent_path() / "camera", count);
  std::cout << "photo sets: 2 x " << count << " files ready in " << bench::seconds_since(start)
            << " s; machine load " << bench::load_average() << " (a shared machine)\n";
  const std::vector<std::filesystem::path> files(all.begin(), all.begin() + measured);
  cpu_set_t every_core;
  ::sched_getaffinity(0, sizeof every_core, &every_core);
  std::cout << "pinned to core " << pin_to_this_core() << " (-1: not pinned)\n";
  analysis_against_djpeg("benchmark photos", files, rounds);
  analysis_against_djpeg("camera-like 24 MP", {camera.begin(), camera.begin() + measured}, rounds);

  // (c) small thumbnails against vipsthumbnail, on the same core, in rounds.
  const std::filesystem::path out = dir.parent_path() / "thumbs";
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  std::string list;
  for (const auto& f : files) list += " '" + f.string() + "'";
  std::vector<std::pair<double, double>> thumb_rounds;  // ours, vips one thread (s/photo)
  for (unsigned r = 0; r < rounds; ++r) {
    start = std::chrono::steady_clock::now();
    for (const auto& f : files) {
      // Read as the thumbnail command reads a photo.
      const auto bytes = read_file_bytes(f);
      if (!bytes) {
        std::cerr << "could not read " << f << "\n";
        return 1;
      }
      const auto jpeg = render_thumbnail(*bytes, small_thumbnail_box);
      if (!jpeg) {
        std::cerr << "thumbnail failed: " << jpeg.error() << "\n";
        return 1;
      }
      std::ofstream(out / (f.stem().string() + "_ours.jpg"), std::ios::binary)
          .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    }
    const double thumbs = bench::seconds_since(start) / measured;
    start = std::chrono::steady_clock::now();
    run("VIPS_CONCURRENCY=1 vipsthumbnail -s 480 -o '" + out.string() + "/%s_vips1.jpg'" + list);
    thumb_rounds.emplace_back(thumbs, bench::seconds_since(start) / measured);
  }
  std::sort(thumb_rounds.begin(), thumb_rounds.end(),
            [](const auto& a, const auto& b) { return a.first / a.second < b.first / b.second; });
  const auto [thumbs, vips1] = thumb_rounds[thumb_rounds.size() / 2];

  ::sched_setaffinity(0, sizeof every_core, &every_core);
  start = std::chrono::steady_clock::now();
  run("vipsthumbnail -s 480 -o '" + out.string() + "/%s_vips.jpg'" + list);
  const double vips = bench::seconds_since(start) / measured;
  std::cout << "(c) small thumbnail, median round: " << thumbs * 1000 << " ms/photo, vipsthumbnail one thread "
            << vips1 * 1000 << " ms/photo (ratio " << thumbs / vips1 << ", goal <= 1); vipsthumbnail on every core "
            << vips * 1000 << " ms/photo\n";
  return 0;
}
