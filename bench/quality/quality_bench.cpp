// Photo analysis against djpeg, thumbnails against vipsthumbnail.
//
//   quality_bench [folder] [photos] [measured]
//
// Makes `photos` (200) noisy 6000x4000 JPEGs at quality 90 in `folder`
// (/tmp/corvanta-bench/photos) when missing, then on `measured` (20) of them:
//  (a) one analysis (read, full decode, reduction, measures) on one core
//      against `djpeg` decoding the same file fully;
//  (c) the small thumbnail (480 box, read, decode, scale, encode, write)
//      against `vipsthumbnail -s 480` on the same files, one thread each
//      (VIPS_CONCURRENCY=1), and vipsthumbnail with its default threads.

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "quality/analysis.hpp"
#include "quality/thumbnail_image.hpp"
#include "bench_photos.hpp"

using namespace corvanta;

namespace {

int run(const std::string& command) {
  const int rc = std::system(command.c_str());
  if (rc != 0) std::cerr << "command failed (" << rc << "): " << command << "\n";
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : "/tmp/corvanta-bench/photos";
  const unsigned count = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 200;
  const unsigned measured = std::min(count, argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 20u);
  auto start = std::chrono::steady_clock::now();
  const auto all = bench::photo_set(dir, count);
  std::cout << "photo set: " << count << " files ready in " << bench::seconds_since(start) << " s\n";
  const std::vector<std::filesystem::path> files(all.begin(), all.begin() + measured);

  // (a) analysis against djpeg.
  start = std::chrono::steady_clock::now();
  float checksum = 0;
  for (const auto& f : files) {
    const PhotoAnalysis a = analyze_photo(f, [](std::string_view) { return true; });
    if (!a.quality) {
      std::cerr << "analysis failed for " << f << "\n";
      return 1;
    }
    checksum += a.quality->sharpness;
  }
  const double ours = bench::seconds_since(start) / measured;
  start = std::chrono::steady_clock::now();
  for (const auto& f : files) run("djpeg -outfile /dev/null '" + f.string() + "'");
  const double djpeg = bench::seconds_since(start) / measured;
  std::cout << "(a) analysis " << ours * 1000 << " ms/photo, djpeg " << djpeg * 1000 << " ms/photo, ratio "
            << ours / djpeg << " (goal <= 1.3)   [checksum " << checksum << "]\n";

  // (c) small thumbnails against vipsthumbnail.
  const std::filesystem::path out = dir.parent_path() / "thumbs";
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  start = std::chrono::steady_clock::now();
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto jpeg = render_thumbnail(bytes, small_thumbnail_box);
    if (!jpeg) {
      std::cerr << "thumbnail failed: " << jpeg.error() << "\n";
      return 1;
    }
    std::ofstream(out / (f.stem().string() + "_ours.jpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
  }
  const double thumbs = bench::seconds_since(start) / measured;
  std::string list;
  for (const auto& f : files) list += " '" + f.string() + "'";
  start = std::chrono::steady_clock::now();
  run("VIPS_CONCURRENCY=1 vipsthumbnail -s 480 -o '" + out.string() + "/%s_vips1.jpg'" + list);
  const double vips1 = bench::seconds_since(start) / measured;
  start = std::chrono::steady_clock::now();
  run("vipsthumbnail -s 480 -o '" + out.string() + "/%s_vips.jpg'" + list);
  const double vips = bench::seconds_since(start) / measured;
  std::cout << "(c) small thumbnail " << thumbs * 1000 << " ms/photo, vipsthumbnail one thread " << vips1 * 1000
            << " ms/photo (ratio " << thumbs / vips1 << ", goal <= 1), default threads " << vips * 1000
            << " ms/photo\n";
  return 0;
}
