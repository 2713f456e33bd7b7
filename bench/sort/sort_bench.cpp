// The back end's own time per photo in a sort, by event size.
//
//   sort_bench [work folder] [sizes...]      (default /tmp/corvanta-sort-bench, 500 1500 3000)
//
// For each size: a fresh event whose photos all wait in "Unsorted", sorted
// whole by `start_sort` with an engine that answers at once: this program
// itself, started as the engine's "interpreter", replies to each analysis
// with two people, each with two 128-float looks (body and face; seven
// photos in ten read a number clearly and are filed). Reported per photo:
//   - sort: the whole sort's wall time divided by the photos;
//   - engine: one request and reply of the instant engine (measured apart);
//   - back end: sort minus engine;
//   - CPU: this process's CPU time (user + system, the engine excluded);
// and, at the size reached at the end of the sort, one read and one write of
// the catalog and of the looks file (the apply step does each once per
// photo, under the library lock), one durable write of the catalog's bytes
// alone, and the wall and CPU time of one list_photos, list_folders,
// create_folder and file_photos of one photo on that event.

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/app_state.hpp"
#include "engine/engine.hpp"
#include "library/events.hpp"
#include "library/folders.hpp"
#include "library/manual_filing.hpp"
#include "library/store.hpp"
#include "platform/os.hpp"
#include "records/json.hpp"
#include "library/views.hpp"
#include "sort/session.hpp"

using namespace corvanta;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLookSize = 128;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// This process's CPU time so far (all threads, user and system).
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wall and CPU milliseconds of one call.
struct Cost {
  double wall_ms = 0;
  double cpu_ms = 0;
};
template <class F>
Cost measure(F&& f) {
  const double cpu = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  f();
  return {seconds_since(start) * 1e3, (cpu_seconds() - cpu) * 1e3};
}

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

std::uint64_t hash_text(std::string_view text) {
  std::uint64_t h = 1469598103934665603ULL;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return h;
}

void append_look(std::string& out, std::uint64_t seed) {
  out += '[';
  char buf[32];
  for (std::size_t i = 0; i < kLookSize; ++i) {
    seed = mix(seed + i);
    const float v = static_cast<float>(seed % 20001) / 10000.0f - 1.0f;
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    if (i) out += ',';
    out.append(buf, end);
  }
  out += ']';
}

// The instant engine: one reply line per request line.
int run_worker() {
  std::string line;
  char buf[65536];
  std::string pending;
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) return 0;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      auto request = parse_json_value(line);
      std::string id = "ping";
      std::string path;
      if (request && request->is_object()) {
        if (const JsonValue* v = request->find("id"); v != nullptr && v->is_string()) id = v->as_string();
        if (const JsonValue* v = request->find("path"); v != nullptr && v->is_string()) path = v->as_string();
      }
      std::string reply = "{\"id\":";
      append_json_string(reply, id);
      if (path.empty()) {
        reply += ",\"rapidocr\":true,\"cv2\":true}\n";
      } else {
        const std::uint64_t h = hash_text(fs::path(path).filename().native());
        const bool clear = h % 10 < 7;
        const std::uint64_t competitor = h / 10 % 150 + 1;
        reply += ",\"ok\":true,\"subjects\":[{\"embedding\":";
        append_look(reply, competitor * 7919);
        reply += ",\"faceEmbedding\":";
        append_look(reply, competitor * 7919 + 1);
        reply += ",\"number\":\"" + std::to_string(competitor) + "\",\"numberConfidence\":" +
                 (clear ? "0.91" : "0.4") + ",\"area\":0.3},{\"embedding\":";
        append_look(reply, h);
        reply += ",\"faceEmbedding\":";
        append_look(reply, h + 1);
        reply += ",\"number\":null,\"numberConfidence\":0,\"area\":0.1}]}\n";
      }
      for (std::string_view rest = reply; !rest.empty();) {
        const ssize_t w = ::write(1, rest.data(), rest.size());
        if (w <= 0) return 1;
        rest.remove_prefix(static_cast<std::size_t>(w));
      }
    }
  }
}

EngineSettings engine_settings(const fs::path& work, const fs::path& data_root) {
  EngineSettings s;
  s.data_root = data_root;
  LocateInputs inputs;
  inputs.engine_env = (work / "worker.py").string();
  inputs.python_env = fs::canonical("/proc/self/exe").string();
  inputs.current_dir = work;
  s.locate = inputs;
  return s;
}

[[noreturn]] void fail(const std::string& what) {
  std::cerr << what << "\n";
  std::exit(1);
}

void bench_size(const fs::path& work, std::size_t photos) {
  fs::remove_all(work / "run");
  const fs::path run = work / "run";
  const fs::path data_root = run / "data";
  fs::create_directories(run / "events");
  fs::create_directories(run / "card");
  const auto event = create_event_core(data_root, "Bench", (run / "events").string());
  if (!event) fail("create event: " + event.error());
  if (auto ok = accept_privacy_core(data_root, event->id); !ok) fail(ok.error());
  const fs::path root = event->root;

  Catalog catalog = default_catalog();
  for (std::size_t i = 0; i < photos; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%05zu.jpg", i);
    for (const fs::path& file : {run / "card" / name, root / "Unsorted" / name}) {
      std::FILE* f = std::fopen(file.c_str(), "wb");
      std::fputs("jpeg bytes", f);
      std::fclose(f);
    }
    Photo p;
    p.id = new_uuid_v4();
    p.source_path = (run / "card" / name).string();
    p.file_name = name;
    p.copies["Unsorted"] = name;
    p.placement = "unsorted";
    p.imported_at = "2026-05-01T10:00:00Z";
    char captured[64];
    std::snprintf(captured, sizeof captured, "2026:05:01 %02zu:%02zu:%02zu", 10 + i / 3600, i / 60 % 60, i % 60);
    p.captured_at = captured;
    p.sharpness = 120.5f;
    p.mean_luma = 0.45f;
    p.highlight_clip = 0.01f;
    catalog.photos.push_back(std::move(p));
  }
  {
    const auto guard = lock_library(data_root);
    if (auto ok = write_catalog(guard, root, catalog); !ok) fail(ok.error());
  }

  // The instant engine alone: one request and its reply.
  double engine_per_photo = 0;
  {
    EngineSlot slot;
    const EngineSettings s = engine_settings(work, data_root);
    if (auto ok = engine_ping(slot, s); !ok) fail("ping: " + ok.error());
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < photos; ++i) {
      auto subjects = engine_analyze(slot, root / "Unsorted" / catalog.photos[i].file_name, s);
      if (!subjects || subjects->size() != 2) fail("analyze failed");
    }
    engine_per_photo = seconds_since(start) / static_cast<double>(photos);
    engine_stop(slot);
  }

  AppState state;
  SortSettings settings = default_sort_settings(data_root);
  settings.engine = engine_settings(work, data_root);
  std::thread thread;
  settings.start_thread = [&](std::function<void()> body) {
    thread = std::thread(std::move(body));
    return true;
  };
  const double cpu_start = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  if (auto ok = start_sort(state, data_root, event->id, settings); !ok) fail("start: " + ok.error());
  thread.join();
  const double sort_seconds = seconds_since(start);
  const double sort_cpu = cpu_seconds() - cpu_start;
  const SortProgress end = sort_progress(state, event->id);
  if (end.error) fail("sort: " + *end.error);

  const double per_photo = sort_seconds / static_cast<double>(photos);
  std::printf("%5zu photos: %s\n", photos, end.message.c_str());
  std::printf("   sort %.1f ms/photo (%.1f s), engine %.2f ms/photo, back end %.1f ms/photo, CPU %.1f ms/photo\n",
              per_photo * 1e3, sort_seconds, engine_per_photo * 1e3, (per_photo - engine_per_photo) * 1e3,
              sort_cpu / static_cast<double>(photos) * 1e3);

  // The commands of the review screens at the final size.
  std::string filed_folder;
  std::string one_photo;
  {
    const auto guard = lock_library(data_root);
    auto now = read_catalog(guard, root);
    if (!now) fail(now.error());
    for (const Photo& p : now->photos) {
      if (p.placement == "unsorted") one_photo = p.id;
      for (const auto& [folder, name] : p.copies) {
        if (folder != "Unsorted") filed_folder = folder;
      }
    }
  }
  if (filed_folder.empty() || one_photo.empty()) fail("no filed photo or no unsorted photo");
  const Cost listed_unsorted = measure([&] {
    if (auto ok = list_photos_core(data_root, event->id, "Unsorted"); !ok) fail(ok.error());
  });
  const Cost listed_folder = measure([&] {
    if (auto ok = list_photos_core(data_root, event->id, filed_folder); !ok) fail(ok.error());
  });
  const Cost folders = measure([&] {
    if (auto ok = list_folders_core(data_root, event->id); !ok) fail(ok.error());
  });
  const Cost created = measure([&] {
    if (auto ok = create_folder_core(data_root, event->id, "9999"); !ok) fail(ok.error());
  });
  const Cost filed = measure([&] {
    if (auto ok = file_photos_core(data_root, event->id, {one_photo}, filed_folder); !ok) fail(ok.error());
  });
  const Cost events = measure([&] {
    if (auto ok = list_events_core(data_root); !ok) fail(ok.error());
  });

  // One of each library step at the final size.
  const auto guard = lock_library(data_root);
  auto t = std::chrono::steady_clock::now();
  auto final_catalog = read_catalog(guard, root);
  const double read_c = seconds_since(t);
  if (!final_catalog) fail(final_catalog.error());
  t = std::chrono::steady_clock::now();
  if (auto ok = write_catalog(guard, root, *final_catalog); !ok) fail(ok.error());
  const double write_c = seconds_since(t);
  t = std::chrono::steady_clock::now();
  auto gallery = read_gallery(guard, root);
  const double read_g = seconds_since(t);
  if (!gallery) fail(gallery.error());
  t = std::chrono::steady_clock::now();
  if (auto ok = write_gallery(guard, root, *gallery); !ok) fail(ok.error());
  const double write_g = seconds_since(t);
  // The same two steps without the disk: parsing and writing the text.
  const std::string bytes = [&] {
    std::ifstream in(catalog_path(root), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  t = std::chrono::steady_clock::now();
  if (!parse_catalog(bytes)) fail("parse");
  const double parse_c = seconds_since(t);
  t = std::chrono::steady_clock::now();
  if (!to_pretty_json(*final_catalog)) fail("text");
  const double text_c = seconds_since(t);
  std::size_t samples = 0;
  for (const auto& [number, list] : gallery->numbers) samples += list.size();
  std::printf("   at the end: catalog %.1f MB read %.1f ms write %.1f ms; looks %.1f MB (%zu samples) read %.1f ms write %.1f ms\n",
              static_cast<double>(fs::file_size(catalog_path(root))) / 1e6, read_c * 1e3, write_c * 1e3,
              static_cast<double>(fs::file_size(gallery_path(root))) / 1e6, samples, read_g * 1e3, write_g * 1e3);
  std::printf("   of which in memory: catalog parse %.1f ms, catalog text %.1f ms\n", parse_c * 1e3, text_c * 1e3);
  const Cost durable = measure([&] {
    if (auto ok = write_atomic(work / "run" / "durable.json", bytes); !ok) fail(ok.error());
  });
  std::printf("   durable write of the catalog's bytes alone: %.1f ms wall, %.1f ms CPU\n", durable.wall_ms,
              durable.cpu_ms);
  const auto show = [](const char* what, const Cost& cost) {
    std::printf("   %-28s %7.1f ms wall %7.1f ms CPU\n", what, cost.wall_ms, cost.cpu_ms);
  };
  show("list_photos Unsorted", listed_unsorted);
  show("list_photos of a number", listed_folder);
  show("list_folders", folders);
  show("create_folder", created);
  show("file_photos of one photo", filed);
  show("list_events", events);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]).ends_with("worker.py")) return run_worker();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as soon as it is measured
  const fs::path work = argc >= 2 ? fs::path(argv[1]) : fs::path("/tmp/corvanta-sort-bench");
  std::vector<std::size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {500, 1500, 3000};
  fs::create_directories(work);
  if (std::FILE* f = std::fopen((work / "worker.py").c_str(), "wb")) std::fclose(f);
  for (const std::size_t n : sizes) bench_size(work, n);
  fs::remove_all(work / "run");
  return 0;
}
