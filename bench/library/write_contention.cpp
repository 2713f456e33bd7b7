// What filing costs beside another program that writes to the same disk (a
// card copy, a backup): the same cases run by two builds of this program in
// interleaved pairs, quiet and beside a writer of 4 GB that never syncs.
//
//   bench_write_contention --compare OTHER [--below DIR] [--rounds N] [--photo-kb K]
//                          [--writer-gb G] [--head-start-mb M] [--cases a,b,...]
//
// OTHER is this program built against another tree (an older commit, say).
// For every case and round, each build runs the case once in a fresh
// process, the two in turn (the first of a pair alternates). A run builds
// its event below DIR (default /tmp: pick a folder on the disk to measure),
// syncs, and is then told to go; "beside" runs start the writer first and
// go once it has written the head start (default 1536 MB), so a backlog
// of unsynced bytes is there when the case starts and the disk is busy
// writing it. Cases:
//   file500    500 photos filed from "Unsorted" into 12
//   import300  a card of 300 photos imported
//   move500    500 photos in 12 rejected (copied into "Rejected", 12's copies deleted)
//   undo500    the undo of a filing of 500 photos into 12
//   sort       a sort of 40 photos with an engine that answers at once (per photo)
//   file1      ten photos of a 500-photo event filed into 12 one at a time: the
//              median filing (and the first, printed apart)
//   list       a second program calls list_events every 10 ms while this one
//              files one photo at a time on another event: the median and
//              the longest list_events (the longest is the figure)
// Printed: the median of each side, the ratio of the medians, the range of
// the ratios of the pairs, and the load average when each case started
// and ended; for the cases of many copies also the disk's own time for
// the copies' bytes (written into new files and synced, nothing else),
// the floor of any filing that puts them on disk.
//
// Internal modes: --run CASE DIR KB (one run, talking to the driver on its
// standard input and output), --write FILE BYTES (the writer), --list ROOT
// STOP (the second program), and "worker.py" (the instant engine).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/app_state.hpp"
#include "engine/engine.hpp"
#include "library/events.hpp"
#include "library/import.hpp"
#include "library/manual_filing.hpp"
#include "library/store.hpp"
#include "platform/os.hpp"
#include "records/json.hpp"
#include "sort/session.hpp"

namespace fs = std::filesystem;
using namespace corvanta;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ------------------------------------------------------------------ the instant engine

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
  for (std::size_t i = 0; i < 128; ++i) {
    seed = mix(seed + i);
    const float v = static_cast<float>(seed % 20001) / 10000.0f - 1.0f;
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    if (i) out += ',';
    out.append(buf, end);
  }
  out += ']';
}

// One reply per request line: seven photos in ten read a number clearly
// (and are filed), the others are held.
int run_worker() {
  std::string pending;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) return 0;
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, nl);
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
        const std::uint64_t competitor = h / 10 % 150 + 1;
        reply += ",\"ok\":true,\"subjects\":[{\"embedding\":";
        append_look(reply, competitor * 7919);
        reply += ",\"number\":\"" + std::to_string(competitor) + "\",\"numberConfidence\":" +
                 (h % 10 < 7 ? "0.91" : "0.4") + ",\"area\":0.3}]}\n";
      }
      for (std::string_view rest = reply; !rest.empty();) {
        const ssize_t w = ::write(1, rest.data(), rest.size());
        if (w <= 0) return 1;
        rest.remove_prefix(static_cast<std::size_t>(w));
      }
    }
  }
}

// ------------------------------------------------------------------ one run of a case

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) fail("cannot write " + path.string());
}

struct Bench {
  fs::path dir, data_root, card;
  std::string id;
  fs::path root;
  std::size_t photo_bytes = 0;
  std::mt19937 random{7};

  std::string picture() {
    std::string bytes(photo_bytes, '\0');
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      const std::uint32_t v = random();
      std::memcpy(bytes.data() + i, &v, 4);
    }
    return bytes;
  }

  // A new event with `photos` photos, each with one copy in `folder`.
  std::string make_event(const std::string& name, std::size_t photos, const std::string& folder) {
    auto event = create_event_core(data_root, name, dir.string());
    if (!event) fail("create event: " + event.error());
    if (auto ok = accept_privacy_core(data_root, event->id); !ok) fail(ok.error());
    const fs::path event_root = event->root;
    fs::create_directories(event_root / folder);
    Catalog catalog = default_catalog();
    if (folder != "Unsorted") catalog.folders.push_back(folder);
    for (std::size_t i = 0; i < photos; ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "IMG_%05zu.JPG", i);
      Photo photo;
      photo.id = new_uuid_v4();
      photo.file_name = file;
      photo.source_path = (dir / "gone" / file).string();
      write_file(event_root / folder / file, picture());
      photo.copies[folder] = file;
      photo.placement = folder == "Unsorted" ? "unsorted" : "manual";
      photo.imported_at = "2026-05-01T10:00:00+00:00";
      char captured[32];
      std::snprintf(captured, sizeof captured, "2026:05:01 %02zu:%02zu:%02zu", 10 + i / 3600, i / 60 % 60, i % 60);
      photo.captured_at = captured;
      catalog.photos.push_back(std::move(photo));
    }
    auto guard = lock_library(data_root);
    if (auto ok = write_catalog(guard, event_root, catalog); !ok) fail(ok.error());
    root = event_root;
    return event->id;
  }

  std::vector<std::string> photo_ids() {
    auto guard = lock_library(data_root);
    auto catalog = read_catalog(guard, root);
    if (!catalog) fail(catalog.error());
    std::vector<std::string> ids;
    for (const Photo& photo : catalog->photos) ids.push_back(photo.id);
    return ids;
  }
};

template <class T>
T must(std::expected<T, std::string> result, const char* what) {
  if (!result) fail(std::string(what) + ": " + result.error());
  return std::move(*result);
}

void check_count(std::uint32_t got, std::size_t wanted, const char* what) {
  if (got != wanted) fail(std::string(what) + ": " + std::to_string(got) + " of " + std::to_string(wanted));
}

void check_count(const CountOutcome& got, std::size_t wanted, const char* what) {
  check_count(got.count, wanted, what);
}

// Tells the driver that the case is set up, and waits for its word.
void ready_then_wait() {
  std::printf("ready\n");
  std::fflush(stdout);
  std::string word;
  if (!std::getline(std::cin, word) || word != "go") fail("no go from the driver");
}

// The second program: list_events until `stop` exists; prints the median
// and the longest call, in seconds.
int run_lister(const fs::path& data_root, const fs::path& stop) {
  std::vector<double> took;
  while (!fs::exists(stop)) {
    const auto start = Clock::now();
    if (auto listed = list_events_core(data_root); !listed) fail("list_events: " + listed.error());
    took.push_back(seconds_since(start));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("%.6f %.6f %zu\n", median(took), took.empty() ? 0.0 : *std::max_element(took.begin(), took.end()),
              took.size());
  return 0;
}

int run_case(const std::string& name, const fs::path& below, std::size_t photo_kb) {
  Bench bench;
  std::string pattern = (below / "corvanta-contention-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp below " + below.string());
  bench.dir = pattern;
  bench.data_root = bench.dir / "data";
  bench.card = bench.dir / "card";
  bench.photo_bytes = photo_kb * 1024;
  fs::create_directories(bench.card);
  std::string result;

  if (name.starts_with("floor")) {
    // What the disk itself takes: the copies' bytes written into new files
    // (their writing started at once) and put on disk, eight syncs at a
    // time, with their folder; no catalog, no journal.
    const std::size_t count = std::stoul(name.substr(5));
    const fs::path folder = bench.dir / "12";
    fs::create_directories(folder);
    std::vector<std::string> pictures;
    for (std::size_t i = 0; i < count; ++i) pictures.push_back(bench.picture());
    ::sync();
    ready_then_wait();
    const auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
      const fs::path file = folder / ("IMG_" + std::to_string(i) + ".JPG");
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, pictures[i].data(), pictures[i].size()) != static_cast<ssize_t>(pictures[i].size())) {
        fail("floor: cannot write " + file.string());
      }
      ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      ::close(fd);
    }
    std::atomic<std::size_t> next{0};
    const auto sync_files = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) {
        const int fd = ::open((folder / ("IMG_" + std::to_string(i) + ".JPG")).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fdatasync(fd) != 0) fail("floor: cannot sync");
        ::close(fd);
      }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 7; ++i) threads.emplace_back(sync_files);
    sync_files();
    for (std::thread& thread : threads) thread.join();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) fail("floor: cannot sync the folder");
    ::close(dir);
    result = std::to_string(seconds_since(start));
  } else if (name == "file1") {
    // One photo at a time, as a review files them, ten in a row.
    bench.id = bench.make_event("Bench", 500, "Unsorted");
    const std::vector<std::string> ids = bench.photo_ids();
    ::sync();
    ready_then_wait();
    std::vector<double> took;
    for (std::size_t i = 0; i < 10; ++i) {
      const auto start = Clock::now();
      check_count(must(file_photos_core(bench.data_root, bench.id, {ids[i]}, "12"), "filing"), 1, "filing");
      took.push_back(seconds_since(start));
    }
    result = std::to_string(median(took)) + " " + std::to_string(took.front());
  } else if (name == "file500" || name == "move500" || name == "undo500") {
    const bool in_twelve = name == "move500";
    bench.id = bench.make_event("Bench", 500, in_twelve ? "12" : "Unsorted");
    std::vector<std::string> ids = bench.photo_ids();
    if (name == "undo500") check_count(must(file_photos_core(bench.data_root, bench.id, ids, "12"), "filing"), 500, "filing");
    ::sync();
    ready_then_wait();
    const auto start = Clock::now();
    if (name == "undo500") {
      check_count(must(undo_last_core(bench.data_root, bench.id), "undo"), ids.size(), "undo");
    } else {
      const char* folder = name == "move500" ? "Rejected" : "12";
      check_count(must(file_photos_core(bench.data_root, bench.id, ids, folder), "filing"), ids.size(), "filing");
    }
    result = std::to_string(seconds_since(start));
  } else if (name == "import300") {
    bench.id = bench.make_event("Bench", 0, "Unsorted");
    for (int i = 0; i < 300; ++i) write_file(bench.card / ("DSC_" + std::to_string(i) + ".JPG"), bench.picture());
    ::sync();
    ready_then_wait();
    const auto start = Clock::now();
    auto summary = must(import_files(bench.data_root, bench.id, {bench.card.string()}, false), "import");
    check_count(summary.imported, 300, "import");
    result = std::to_string(seconds_since(start));
  } else if (name == "sort") {
    constexpr std::size_t kPhotos = 40;
    bench.id = bench.make_event("Bench", kPhotos, "Unsorted");
    if (std::FILE* f = std::fopen((bench.dir / "worker.py").c_str(), "wb")) std::fclose(f);
    AppState state;
    SortSettings settings = default_sort_settings(bench.data_root);
    settings.engine.data_root = bench.data_root;
    LocateInputs inputs;
    inputs.engine_env = (bench.dir / "worker.py").string();
    inputs.python_env = fs::canonical("/proc/self/exe").string();
    inputs.current_dir = bench.dir;
    settings.engine.locate = inputs;
    std::thread thread;
    settings.start_thread = [&](std::function<void()> body) {
      thread = std::thread(std::move(body));
      return true;
    };
    ::sync();
    ready_then_wait();
    const auto start = Clock::now();
    if (auto ok = start_sort(state, bench.data_root, bench.id, settings); !ok) fail("start: " + ok.error());
    thread.join();
    const double took = seconds_since(start);
    const SortProgress end = sort_progress(state, bench.id);
    if (end.error) fail("sort: " + *end.error);
    result = std::to_string(took / kPhotos);
  } else if (name == "list") {
    bench.id = bench.make_event("Bench", 500, "Unsorted");
    const fs::path filing_root = bench.root;
    (void)bench.make_event("Other", 20, "Unsorted");  // an event of the listing's own
    std::vector<std::string> ids;
    {
      auto guard = lock_library(bench.data_root);
      auto catalog = read_catalog(guard, filing_root);
      if (!catalog) fail(catalog.error());
      for (const Photo& photo : catalog->photos) ids.push_back(photo.id);
    }
    ::sync();
    ready_then_wait();
    const fs::path stop = bench.dir / "stop";
    int out[2];
    if (::pipe(out) != 0) fail("pipe");
    const pid_t lister = ::fork();
    if (lister == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      const std::string self = fs::canonical("/proc/self/exe").string();
      ::execl(self.c_str(), self.c_str(), "--list", bench.data_root.c_str(), stop.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // One photo at a time, as a review does, for two seconds at least.
    const auto start = Clock::now();
    std::size_t next = 0;
    while (seconds_since(start) < 2.0 || next < 5) {
      const std::string& photo = ids[next % ids.size()];
      const char* folder = next % 2 == 0 ? "12" : "13";
      ++next;
      check_count(must(file_photos_core(bench.data_root, bench.id, {photo}, folder), "filing"), 1, "filing");
    }
    write_file(stop, "");
    std::string answer;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(lister, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the lister failed");
    std::istringstream in(answer);
    double med = 0, longest = 0;
    in >> med >> longest;
    result = std::to_string(longest) + " " + std::to_string(med);
  } else {
    fail("unknown case " + name);
  }
  std::printf("result %s\n", result.c_str());
  std::fflush(stdout);
  fs::remove_all(bench.dir);
  return 0;
}

// The other program: writes `bytes` to `file` a mebibyte at a time, never
// syncing.
int run_writer(const fs::path& file, std::uint64_t bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("writer: cannot open " + file.string());
  std::string chunk(1 << 20, '\0');
  std::mt19937 random(11);
  for (char& c : chunk) c = static_cast<char>(random());
  for (std::uint64_t written = 0; written < bytes; written += chunk.size()) {
    if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) fail("writer: write failed");
    chunk[written / chunk.size() % chunk.size()] ^= 1;  // never the same mebibyte twice
  }
  ::close(fd);
  return 0;
}

// ------------------------------------------------------------------ the driver

struct Options {
  std::string other;
  fs::path below = "/tmp";
  int rounds = 5;
  std::size_t photo_kb = 200;
  std::uint64_t writer_bytes = 4ull << 30;
  std::uint64_t head_start = 3ull << 29;
  std::vector<std::string> cases = {"file500", "import300", "move500", "undo500", "sort", "file1", "list"};
};

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + "/" + five;
}

struct Child {
  pid_t pid = -1;
  std::FILE* from = nullptr;
  int to = -1;
};

Child spawn_case(const std::string& binary, const std::string& name, const Options& options) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) fail("pipe");
  Child child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    const std::string kb = std::to_string(options.photo_kb);
    ::execl(binary.c_str(), binary.c_str(), "--run", name.c_str(), options.below.c_str(), kb.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  child.to = in[1];
  child.from = ::fdopen(out[0], "r");
  return child;
}

std::string read_line(std::FILE* from) {
  std::string line;
  for (int c; (c = std::fgetc(from)) != EOF && c != '\n';) line += static_cast<char>(c);
  return line;
}

std::uint64_t size_now(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// One run of `name` by `binary`; beside the writer when `beside`. The
// figures the run printed.
std::vector<double> run_once(const std::string& binary, const std::string& name, bool beside, const Options& options) {
  Child child = spawn_case(binary, name, options);
  if (read_line(child.from) != "ready") fail(binary + " " + name + ": not ready");
  pid_t writer = -1;
  const fs::path writer_file = options.below / "corvanta-contention-writer.bin";
  if (beside) {
    writer = ::fork();
    if (writer == 0) {
      const std::string self = fs::canonical("/proc/self/exe").string();
      const std::string bytes = std::to_string(options.writer_bytes);
      ::execl(self.c_str(), self.c_str(), "--write", writer_file.c_str(), bytes.c_str(), nullptr);
      ::_exit(127);
    }
    while (size_now(writer_file) < options.head_start) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (::write(child.to, "go\n", 3) != 3) fail("cannot tell the run to go");
  const std::string result = read_line(child.from);
  if (writer > 0) {
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    fs::remove(writer_file);  // its unwritten pages go with it
  }
  ::close(child.to);
  std::fclose(child.from);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  if (!result.starts_with("result ") || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(binary + " " + name + " failed: " + result);
  }
  std::vector<double> figures;
  std::istringstream in(result.substr(7));
  for (double v; in >> v;) figures.push_back(v);
  // The next run starts without this one's bytes still on their way.
  ::sync();
  return figures;
}

int compare(const Options& options) {
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::printf("old: %s\nnew: %s\nbelow %s, photos of %zu KB, writer %.1f GB (head start %.0f MB), %d pairs per row\n\n",
              options.other.c_str(), self.c_str(), options.below.c_str(), options.photo_kb,
              static_cast<double>(options.writer_bytes) / (1 << 30), static_cast<double>(options.head_start) / (1 << 20),
              options.rounds);
  std::printf("%-10s %-7s %10s %10s %7s %15s   %s\n", "case", "disk", "old", "new", "new/old", "pairs' range",
              "load 1/5 min, start -> end");
  for (const std::string& name : options.cases) {
    for (const bool beside : {false, true}) {
      const std::string load_before = load_average();
      std::vector<double> old_times, new_times, ratios, old_also, new_also;
      for (int round = 0; round < options.rounds; ++round) {
        double old_time = 0, new_time = 0;
        for (int turn = 0; turn < 2; ++turn) {
          const bool old_side = (turn == 0) == (round % 2 == 0);
          const auto figures = run_once(old_side ? options.other : self, name, beside, options);
          (old_side ? old_time : new_time) = figures.at(0);
          if (figures.size() > 1) (old_side ? old_also : new_also).push_back(figures[1]);
        }
        old_times.push_back(old_time);
        new_times.push_back(new_time);
        ratios.push_back(new_time / old_time);
      }
      // The disk's own time for the copies' bytes, beside the same writer.
      std::vector<double> floors;
      const char* floor_case = name == "import300" ? "floor300" : name.ends_with("500") ? "floor500" : nullptr;
      for (int round = 0; floor_case != nullptr && round < options.rounds; ++round) {
        floors.push_back(run_once(self, floor_case, beside, options).at(0));
      }
      const double old_median = median(old_times), new_median = median(new_times);
      const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
      // The second figure of a run: the first filing of file1, the median
      // list_events of list.
      std::string also;
      if (!old_also.empty()) {
        char text[96];
        std::snprintf(text, sizeof text, "; %s: old %.1fms new %.1fms", name == "list" ? "median" : "first",
                      median(old_also) * 1e3, median(new_also) * 1e3);
        also = text;
      }
      if (!floors.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "; the copies' bytes alone: %.1fms", median(floors) * 1e3);
        also += text;
      }
      const char* unit = name == "list" ? " (longest)" : name == "sort" ? " (per photo)" : "";
      std::printf("%-10s %-7s %8.1fms %8.1fms %6.2fx %6.2f-%5.2fx   %s -> %s%s%s\n", name.c_str(),
                  beside ? "writer" : "quiet", old_median * 1e3, new_median * 1e3, new_median / old_median, *low, *high,
                  load_before.c_str(), load_average().c_str(), unit, also.c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]).ends_with("worker.py")) return run_worker();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "--run") return run_case(args[1], args[2], std::stoul(args[3]));
  if (args.size() == 3 && args[0] == "--write") return run_writer(args[1], std::stoull(args[2]));
  if (args.size() == 3 && args[0] == "--list") return run_lister(args[1], args[2]);
  Options options;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string& key = args[i];
    const std::string& value = args[i + 1];
    if (key == "--compare") {
      options.other = value;
    } else if (key == "--below") {
      options.below = value;
    } else if (key == "--rounds") {
      options.rounds = std::stoi(value);
    } else if (key == "--photo-kb") {
      options.photo_kb = std::stoul(value);
    } else if (key == "--writer-gb") {
      options.writer_bytes = static_cast<std::uint64_t>(std::stod(value) * (1ull << 30));
    } else if (key == "--head-start-mb") {
      options.head_start = static_cast<std::uint64_t>(std::stod(value) * (1ull << 20));
    } else if (key == "--cases") {
      options.cases.clear();
      std::istringstream in(value);
      for (std::string name; std::getline(in, name, ',');) options.cases.push_back(name);
    } else {
      fail("unknown option " + key);
    }
  }
  if (options.other.empty() || args.size() % 2 != 0) {
    fail("usage: bench_write_contention --compare OTHER_BUILD [--below DIR] [--rounds N] [--photo-kb K] "
         "[--writer-gb G] [--head-start-mb M] [--cases file500,import300,move500,undo500,sort,file1,list]");
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return compare(options);
}
