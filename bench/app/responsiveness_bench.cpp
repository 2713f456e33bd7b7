// Responsiveness of the command surface, in one run:
//  1. a worker taking `delay` ms per analysis and 10 `file_photos` into a
//     number folder in flight; 0.5 s later a `thumbnail`, a `list_photos` and
//     an `undo_last`: how long each takes to answer;
//  2. recognition sharing on, with a service that accepts the connection and
//     never answers: a filing into "Rejected" and a `list_photos` right after
//     it, against the same with sharing off;
//  3. start-up of the headless front end (each program given as an argument):
//     CPU and peak memory of a process that reads no command.
//
//   bench_responsiveness [--delay-ms N] [--headless PROGRAM]...
// With no --headless, the build's own. Figures are printed with the load
// average, read before and after.

#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/calls_in_flight.hpp"
#include "app/dispatch.hpp"
#include "engine/fake_engine.hpp"
#include "library/sharing_queue.hpp"
#include "library/store.hpp"
#include "quality/image.hpp"
#include "records/json.hpp"
#include "telemetry/sharing.hpp"

namespace fs = std::filesystem;
using namespace corvanta;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed time as a double in seconds, from the steady clock so that wall-clock changes during a
// run don't skew the figures.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Reads the first three fields of /proc/loadavg (the 1, 5 and 15 minute averages) and joins them
// with spaces; if the file can't be read, the fields stay empty.
std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Calls in flight; `wait` gives the seconds a call took to answer.
class Calls : public test::CallsInFlight {
 public:
  using CallsInFlight::CallsInFlight;
  // The seconds come from the answer itself, so they don't depend on the order in which the caller
  // waits for several calls.
  double wait(int id) { return answer(id).seconds; }
  std::string payload(int id) { return answer(id).payload; }

 private:
  // Waits up to an hour for the answer, and takes a default Answer if none comes. A failed answer
  // is reported on stderr but still returned, so the bench keeps going and prints its figures.
  test::Answer answer(int id) {
    const auto answer = CallsInFlight::wait(id, std::chrono::hours(1)).value_or(test::Answer{});
    if (!answer.ok) std::fprintf(stderr, "  (answer %d: %s)\n", id, answer.payload.c_str());
    return answer;
  }
};

// Builds a 640x480 RGB image whose bytes depend on index and seed, then JPEG-encodes it, so each
// seed gives different file bytes. With seed 1, byte 0 is 31 and byte 1 is 38. value() throws if
// encoding fails.
std::vector<std::uint8_t> photo(std::uint32_t seed) {
  RgbImage image;
  image.width = 640;
  image.height = 480;
  // 640 * 480 * 3 = 921600 bytes; the cast to size_t comes before the multiply.
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>((i * 7 + seed * 31) & 0xff);
  return encode_jpeg(image).value();
}

// ev is the JSON prefix {"eventId":"..." left open, so each call appends its own fields and the
// closing brace. photos holds the ids in the order the Unsorted listing returned them.
struct Setup {
  fs::path root;
  std::string ev;
  std::vector<std::string> photos;
};

// Writes count JPEGs to a card folder, creates the event under "shoots", imports the card and
// lists Unsorted to collect the photo ids. Each call is awaited before the next, because each one
// needs the result of the one before it.
Setup make_event(Calls& calls, const fs::path& dir, int count) {
  Setup setup;
  setup.root = dir / "root";
  const fs::path card = dir / "card";
  fs::create_directories(card);
  fs::create_directories(dir / "shoots");
  for (int i = 0; i < count; ++i) {
    auto bytes = photo(static_cast<std::uint32_t>(i));
    test::write_file(card / ("IMG_" + std::to_string(i) + ".jpg"), std::string(bytes.begin(), bytes.end()));
  }
  auto created = parse_json_value(calls.payload(calls.send(
      "create_event", R"({"name":"Gala","parent":)" + test::json_quote((dir / "shoots").string()) + "}")));
  // Assumes the create_event reply holds an "id" field; the pointer is used without a check.
  const std::string id = created->find("id")->as_string();
  setup.ev = R"({"eventId":")" + id + R"(")";
  calls.wait(calls.send("import_photos", setup.ev + R"(,"paths":[)" + test::json_quote(card.string()) + "]}"));
  auto views = parse_json_value(calls.payload(calls.send("list_photos", setup.ev + R"(,"folder":"Unsorted"})")));
  for (const JsonValue& view : views->as_array()) setup.photos.push_back(view.find("id")->as_string());
  return setup;
}

void engine_wait(int delay_ms) {
  // The fake engine takes delay_ms for every reply and finds no subjects. Both environment
  // variables are set before AppState and the runtime exist, so the engine is looked up there.
  test::FakeEngine engine(R"({"default":{"delay_ms":)" + std::to_string(delay_ms) +
                          R"(,"reply":{"ok":true,"subjects":[]}}})");
  ::setenv("ORBELINE_ENGINE", engine.scenario().c_str(), 1);
  ::setenv("ORBELINE_PYTHON", engine.program().c_str(), 1);
  AppState state;
  CommandRuntime runtime;
  CommandContext context{state, runtime, [&] { return engine.dir() / "root"; }, [] {}};
  Calls calls(context);
  // Twelve photos: 0 to 9 are filed, 10 is the thumbnail taken under load and 11 the idle one, so
  // the two thumbnail requests never name the same photo.
  Setup setup = make_event(calls, engine.dir(), 12);
  // An instant answer first, for the yardstick.
  const double thumb_idle = calls.wait(calls.send("thumbnail", setup.ev + R"(,"photoId":")" + setup.photos[11] + R"("})"));
  const double list_idle = calls.wait(calls.send("list_photos", setup.ev + R"(,"folder":"12"})"));

  std::vector<int> filings;
  const auto start = Clock::now();
  // All ten filings are sent without waiting, so they pile up behind the slow engine.
  for (int i = 0; i < 10; ++i) {
    filings.push_back(calls.send("file_photos", setup.ev + R"(,"photoIds":[")" + setup.photos[static_cast<std::size_t>(i)] +
                                                    R"("],"folder":"12"})"));
  }
  // Half a second lets the filings get under way before the three probes are sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int thumb = calls.send("thumbnail", setup.ev + R"(,"photoId":")" + setup.photos[10] + R"("})");
  const int list = calls.send("list_photos", setup.ev + R"(,"folder":"12"})");
  const int undo = calls.send("undo_last", setup.ev + "}");
  const double t = calls.wait(thumb), l = calls.wait(list), u = calls.wait(undo);
  // Every filing is awaited before taking the total, so "all" covers the whole batch and no call
  // is left in flight when the runtime stops.
  for (int filing : filings) calls.wait(filing);
  const double all = seconds_since(start);
  std::printf("engine %d ms per photo, 10 filings in flight (all answered after %.2f s):\n", delay_ms, all);
  std::printf("  thumbnail   %.3f s (idle %.3f s)\n", t, thumb_idle);
  std::printf("  list_photos %.3f s (idle %.3f s)\n", l, list_idle);
  std::printf("  undo_last   %.3f s\n", u);
  // The runtime stops before the environment is cleared, so nothing still running looks up the
  // engine without it.
  runtime.stop();
  ::unsetenv("ORBELINE_ENGINE");
  ::unsetenv("ORBELINE_PYTHON");
}

// A service that takes the connection and never answers.
int silent_service(int& port) {
  // Zeroed address with port 0: the kernel picks a free loopback port, and getsockname reads it
  // back. Listening with a backlog lets clients finish connecting, but nothing ever accepts or
  // replies.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 16);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

void silent_sharing() {
  int port = 0;
  const int listener = silent_service(port);
  ::setenv("CORVANTA_SERVICE_URL", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  test::FakeEngine engine;  // never asked: the filings go to "Rejected"
  AppState state;
  CommandRuntime runtime;
  const fs::path root = engine.dir() / "root";
  // Unlike engine_wait, the flush hook here calls flush_telemetry on the event root.
  CommandContext context{state, runtime, [&] { return root; }, [&] { flush_telemetry(root); }};
  Calls calls(context);
  Setup setup = make_event(calls, engine.dir(), 4);
  std::printf("a filing and a listing right after it, the service never answering:\n");
  // Off, on, off, on: each setting is measured twice and interleaved, so neither one always runs
  // first. Sharing-off rounds file photo 0 and sharing-on rounds file photo 1.
  for (const bool sharing : {false, true, false, true}) {
    calls.wait(calls.send("set_recognition_sharing", sharing ? R"({"enabled":true})" : R"({"enabled":false})"));
    if (sharing) {
      // Five identical records are queued under the library lock whenever sharing is on, so there
      // is something to upload to the silent service.
      RecognitionEvent record;
      record.occurred_at = "2026-12-14T09:00:00+00:00";
      record.read_category = "filed";
      record.outcome = "filed_other";
      auto guard = lock_library(root);
      (void)write_telemetry_queue(guard, root, std::vector<RecognitionEvent>(5, record));
    }
    const std::string which = setup.photos[sharing ? 1 : 0];
    const int filing = calls.send("file_photos", setup.ev + R"(,"photoIds":[")" + which + R"("],"folder":"Rejected"})");
    const double f = calls.wait(filing);
    const double l = calls.wait(calls.send("list_photos", setup.ev + R"(,"folder":"Unsorted"})"));
    // The listing again, once the upload has surely started.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double l2 = calls.wait(calls.send("list_photos", setup.ev + R"(,"folder":"Rejected"})"));
    std::printf("  sharing %-3s  file_photos %.3f s  list_photos %.3f s  a listing 0.2 s later %.3f s\n",
                sharing ? "on" : "off", f, l, l2);
    // The photo goes back to Unsorted, so the next round with the same setting can file it into
    // "Rejected" again.
    calls.wait(calls.send("file_photos", setup.ev + R"(,"photoIds":[")" + which + R"("],"folder":"Unsorted"})"));
  }
  // Sharing is turned off and the telemetry is waited out before the runtime stops and the
  // listener closes.
  calls.wait(calls.send("set_recognition_sharing", R"({"enabled":false})"));
  wait_for_telemetry_idle();
  runtime.stop();
  ::close(listener);
  ::unsetenv("CORVANTA_SERVICE_URL");
}

// Five runs against one fresh temporary data root. Each child has stdin on /dev/null, so it reads
// end-of-file at once. wait4 returns the child's resource use: CPU is user plus system time, and
// peak is the largest ru_maxrss, which on Linux is in kilobytes, hence the division by 1024.
void start_up(const std::string& program) {
  // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/corvanta-bench-start-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  double cpu = 0;
  long peak = 0;
  constexpr int kRuns = 5;
  for (int i = 0; i < kRuns; ++i) {
    const pid_t pid = ::fork();
    // In the child: set the data root, put /dev/null on stdin and exec the program; exit code 127
    // if exec fails.
    if (pid == 0) {
      ::setenv("CORVANTA_DATA_ROOT", root.c_str(), 1);
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // Seconds and microseconds are summed apart. A microsecond sum above 1e6 still comes out right
    // once divided.
    cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    peak = std::max(peak, usage.ru_maxrss);
  }
  std::printf("start-up of %s: %.3f s CPU (mean of %d), peak %.1f MB\n", program.c_str(), cpu / kRuns, kRuns,
              static_cast<double>(peak) / 1024.0);
  fs::remove_all(root);
}

}  // namespace

// Unknown arguments are ignored, and a flag given without its value is skipped. The delay defaults
// to 3000 ms.
int main(int argc, char** argv) {
  int delay_ms = 3000;
  std::vector<std::string> headless;
  bool only_start = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--delay-ms" && i + 1 < argc) delay_ms = std::atoi(argv[++i]);
    else if (arg == "--headless" && i + 1 < argc) headless.push_back(argv[++i]);
    else if (arg == "--start-up-only") only_start = true;
  }
  // With no --headless, the program path comes from a build-time macro.
  if (headless.empty()) headless.push_back(CORVANTA_HEADLESS);
  std::printf("load average before: %s\n", load().c_str());
  // Start-up is measured first, before the benches load the machine; --start-up-only skips the
  // rest.
  for (const std::string& program : headless) start_up(program);
  if (!only_start) {
    engine_wait(delay_ms);
    silent_sharing();
  }
  std::printf("load average after: %s\n", load().c_str());
  return 0;
}
