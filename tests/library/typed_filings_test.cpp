// The record of the typed filings not made yet, and what the next start
// tells of it: the filings whose photos are still not where they were typed
// for, checked against the catalogs.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "event_fixture.hpp"
#include "library/typed_filings.hpp"

namespace corvanta::testing {
namespace {

// The record an earlier version kept for the whole data root.
void write_earlier_record(const std::filesystem::path& data_root, const std::vector<TypedFiling>& filings) {
  write_bytes(typed_filings_path(data_root), *to_pretty_json(filings));
}

std::vector<std::string> lines(const std::vector<UnmadeFiling>& unmade) {
  std::vector<std::string> out;
  for (const UnmadeFiling& filing : unmade) {
    std::string line = filing.event_name + ":";
    for (const std::string& name : filing.file_names) line += " " + name;
    line += " ->";
    for (const std::string& number : filing.numbers) line += " " + number;
    out.push_back(line);
  }
  return out;
}

TEST(TypedFilings, TheNextStartTellsOnceTheFilingsWhosePhotosAreNotWhereTheyWereTypedFor) {
  EventFixture event;
  Catalog catalog = default_catalog();
  catalog.photos = {event.photo("p1", "IMG_0001.jpg"), event.photo("p2", "IMG_0002.jpg"),
                    event.photo("p3", "IMG_0003.jpg"), event.photo("p4", "IMG_0004.jpg"),
                    event.photo("p5", "IMG_0005.jpg")};
  // p1 was filed into 12 (its record not yet written again when the window
  // ended); p4 was split into 17 only; p5 was set aside.
  catalog.photos[0].copies = {{"12", "IMG_0001.jpg"}};
  catalog.photos[3].copies = {{"17", "IMG_0004.jpg"}};
  catalog.photos[4].copies = {{"Rejected", "IMG_0005.jpg"}};
  event.save(catalog);

  const std::vector<TypedFiling> typed = {
      {event.event_id, {"p1"}, {"12"}, ""},
      {event.event_id, {"p2", "p3", "gone"}, {"007"}, ""},
      {event.event_id, {"p4"}, {"17", "42"}, ""},
      {event.event_id, {"p5"}, {"Rejected"}, ""},
      {"no-such-event", {"p1"}, {"12"}, ""},
      {event.event_id, {"p2"}, {"Unsorted"}, ""},
  };
  write_earlier_record(event.data_root, typed);
  ASSERT_TRUE(std::filesystem::exists(typed_filings_path(event.data_root)));

  auto unmade = take_unmade_filings(event.data_root);
  ASSERT_TRUE(unmade.has_value()) << unmade.error();
  EXPECT_EQ(lines(*unmade), (std::vector<std::string>{
                                "Spring Gala: IMG_0002.jpg IMG_0003.jpg -> 7",
                                "Spring Gala: IMG_0004.jpg -> 17 42",
                            }));
  EXPECT_EQ(unmade->front().event_id, event.event_id);
  // Told once: the record is taken.
  EXPECT_FALSE(std::filesystem::exists(typed_filings_path(event.data_root)));
  auto again = take_unmade_filings(event.data_root);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_TRUE(again->empty());
}

TEST(TypedFilings, ABrokenRecordTellsNothing) {
  EventFixture event;

  write_bytes(typed_filings_path(event.data_root), "[{\"eventId\":");
  auto unmade = take_unmade_filings(event.data_root);
  ASSERT_TRUE(unmade.has_value()) << unmade.error();
  EXPECT_TRUE(unmade->empty());
  EXPECT_FALSE(std::filesystem::exists(typed_filings_path(event.data_root)));
}

TEST(TypedFilings, AnEventWhoseCatalogCannotBeReadIsToldWithoutItsPhotoNames) {
  EventFixture event;
  write_earlier_record(event.data_root, {{event.event_id, {"p1"}, {"12"}, ""}});
  // The catalog is a folder now: it cannot be read.
  std::filesystem::remove(catalog_path(event.root));
  std::filesystem::create_directories(catalog_path(event.root));
  auto unmade = take_unmade_filings(event.data_root);
  ASSERT_TRUE(unmade.has_value()) << unmade.error();
  EXPECT_EQ(lines(*unmade), std::vector<std::string>{"Spring Gala: -> 12"});
}

// --- one record per running program -----------------------------------------------

// The keys of a list of filings, in order.
std::vector<std::string> keys_of(const std::vector<TypedFiling>& filings) {
  std::vector<std::string> keys;
  for (const TypedFiling& filing : filings) keys.push_back(filing.key);
  return keys;
}

std::vector<std::string> keys_in(const fs::path& record) {
  if (!fs::exists(record)) return {};
  auto parsed = parse_json<std::vector<TypedFiling>>(read_bytes(record));
  EXPECT_TRUE(parsed.has_value()) << record;
  return parsed ? keys_of(*parsed) : std::vector<std::string>{};
}

TypedFiling typed(const std::string& key, const std::string& photo = "p1", const std::string& number = "12") {
  return TypedFiling{"e1", {photo}, {number}, key};
}

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Another running program of the same data root: a child process that notes
// `keys` in its own record and runs until it is told to end (normally, its
// record left as it is) or is killed.
class OtherProgram {
 public:
  OtherProgram(const fs::path& data_root, const std::vector<std::string>& keys) {
    int to_parent[2], to_child[2];
    EXPECT_EQ(::pipe(to_parent), 0);
    EXPECT_EQ(::pipe(to_child), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_parent[0]);
      ::close(to_child[1]);
      TypedFilingRecord& record = TypedFilingRecord::of(data_root);
      for (const std::string& key : keys) (void)record.note_and_wait(typed(key));
      const std::string line = record.instance() + "\n";
      (void)!::write(to_parent[1], line.data(), line.size());
      char c = 0;
      (void)!::read(to_child[0], &c, 1);
      ::_exit(0);
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);
    end_ = to_child[1];
    instance_ = read_line(to_parent[0]);
    ::close(to_parent[0]);
  }
  ~OtherProgram() {
    if (pid_ > 0) kill();
  }
  const std::string& instance() const { return instance_; }
  fs::path record(const fs::path& data_root) const { return typed_filings_folder(data_root) / (instance_ + ".json"); }
  void end() {
    ::close(end_);
    (void)::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    ::close(end_);
    (void)::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int end_ = -1;
  std::string instance_;
};

// A start in a process of its own: what it took, as keys, through a pipe.
class OtherStart {
 public:
  explicit OtherStart(const fs::path& data_root) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      auto taken = take_records_of_ended_programs(data_root);
      std::string out;
      if (taken) {
        for (const TypedFiling& filing : *taken) out += filing.key + "\n";
      }
      (void)!::write(fds[1], out.data(), out.size());
      ::_exit(taken ? 0 : 1);
    }
    ::close(fds[1]);
    read_ = fds[0];
  }
  std::vector<std::string> keys() {
    std::vector<std::string> keys;
    for (std::string line = read_line(read_); !line.empty(); line = read_line(read_)) keys.push_back(line);
    ::close(read_);
    int status = 0;
    (void)::waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return keys;
  }

 private:
  pid_t pid_ = -1;
  int read_ = -1;
};

// Two programs of one data root: each keeps its own record, which the other
// never takes while it runs, nor writes over; a start tells the record of a
// program that ended (killed, or ended with filings left) once, and removes
// it; a program's own record is never taken by its own start.
TEST(TypedFilings, EachProgramKeepsItsOwnRecordAndAStartTellsOnlyThoseOfProgramsThatEnded) {
  enum class End { runs, killed, ended };
  struct Case {
    const char* name;
    End end;
  };
  for (const Case& c : {Case{"the other program runs", End::runs}, Case{"it was killed", End::killed},
                        Case{"it ended with filings left", End::ended}}) {
    SCOPED_TRACE(c.name);
    EventFixture event;
    OtherProgram other(event.data_root, {"a/1", "a/2"});
    ASSERT_FALSE(other.instance().empty());
    EXPECT_EQ(keys_in(other.record(event.data_root)), (std::vector<std::string>{"a/1", "a/2"}));

    // This program notes and finishes filings of its own meanwhile: the
    // other's record stays whole.
    TypedFilingRecord& own = TypedFilingRecord::of(event.data_root);
    own.note(typed("b/1"));
    own.note(typed("b/2"));
    own.done("b/1");
    ASSERT_TRUE(own.flush().has_value());
    EXPECT_EQ(keys_in(own.path()), std::vector<std::string>{"b/2"});
    EXPECT_EQ(keys_in(other.record(event.data_root)), (std::vector<std::string>{"a/1", "a/2"}));

    if (c.end == End::killed) other.kill();
    if (c.end == End::ended) other.end();
    auto taken = take_records_of_ended_programs(event.data_root);
    ASSERT_TRUE(taken.has_value()) << taken.error();
    if (c.end == End::runs) {
      EXPECT_TRUE(taken->empty());
      EXPECT_EQ(keys_in(other.record(event.data_root)), (std::vector<std::string>{"a/1", "a/2"}));
    } else {
      EXPECT_EQ(keys_of(*taken), (std::vector<std::string>{"a/1", "a/2"}));
      EXPECT_FALSE(fs::exists(other.record(event.data_root)));
    }
    EXPECT_EQ(keys_in(own.path()), std::vector<std::string>{"b/2"}) << "its own record is not taken";
    // Told once.
    auto again = take_records_of_ended_programs(event.data_root);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_TRUE(again->empty());
    // What is left in the folder: the records of the programs that run, with their locks.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(typed_filings_folder(event.data_root))) {
      left.push_back(entry.path().filename().string());
    }
    std::ranges::sort(left);
    std::vector<std::string> expected = {own.instance() + ".json", own.instance() + ".lock"};
    if (c.end == End::runs) {
      expected.push_back(other.instance() + ".json");
      expected.push_back(other.instance() + ".lock");
    }
    std::ranges::sort(expected);
    EXPECT_EQ(left, expected);
  }
}

// Starts at the same time, in processes of their own, never both tell one
// filing: the records of three ended programs and an earlier version's
// record, taken by four starts at once, are told once in all.
TEST(TypedFilings, StartsAtTheSameTimeTellEachFilingOnce) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    EventFixture event;
    std::vector<std::string> expected;
    for (int program = 0; program < 3; ++program) {
      const std::string page = "p" + std::to_string(program);
      OtherProgram other(event.data_root, {page + "/1", page + "/2"});
      other.kill();
      expected.push_back(page + "/1");
      expected.push_back(page + "/2");
    }
    write_bytes(typed_filings_path(event.data_root), *to_pretty_json(std::vector<TypedFiling>{typed("old/1")}));
    expected.push_back("old/1");

    std::vector<OtherStart> starts;
    starts.reserve(4);
    for (int i = 0; i < 4; ++i) starts.emplace_back(event.data_root);
    std::vector<std::string> told;
    for (OtherStart& start : starts) {
      for (std::string& key : start.keys()) told.push_back(std::move(key));
    }
    std::ranges::sort(told);
    std::ranges::sort(expected);
    EXPECT_EQ(told, expected);
    EXPECT_FALSE(fs::exists(typed_filings_path(event.data_root)));
  }
}

// The record of this program from a filing's note on: a key noted twice is
// kept once, a filing done leaves it (and a note that comes after is
// ignored), one kept stays; an empty record leaves no file. A page loaded
// again takes what the earlier pages left whose commands do not run.
TEST(TypedFilings, TheRecordHoldsAFilingFromItsNoteUntilItIsDone) {
  EventFixture event;
  TypedFilingRecord& record = TypedFilingRecord::of(event.data_root);
  EXPECT_FALSE(fs::exists(record.path())) << "nothing is written before a filing is noted";
  ASSERT_TRUE(record.note_and_wait(typed("old/1")).has_value());
  EXPECT_TRUE(fs::exists(record.lock_path()));
  EXPECT_EQ(keys_in(record.path()), std::vector<std::string>{"old/1"}) << "on disk once noted";

  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> on_disk;
  };
  const Step steps[] = {
      {"a second note", [&] { record.note(typed("old/2")); }, {"old/1", "old/2"}},
      {"the same key again", [&] { record.note(typed("old/2", "p9", "99")); }, {"old/1", "old/2"}},
      {"one sent", [&] { record.sending("old/2"); }, {"old/1", "old/2"}},
      {"a third, sent and kept after a failure", [&] {
         record.note(typed("old/3"));
         record.sending("old/3");
         record.keep("old/3");
       }, {"old/1", "old/2", "old/3"}},
      {"one done", [&] { record.done("old/1"); }, {"old/2", "old/3"}},
      {"a note after it was done", [&] { record.note(typed("old/1")); }, {"old/2", "old/3"}},
      {"done before its note", [&] {
         record.done("old/4");
         record.note(typed("old/4"));
       }, {"old/2", "old/3"}},
      {"a key never noted, done", [&] { record.done("none"); }, {"old/2", "old/3"}},
      {"the new page's own", [&] { record.note(typed("new/1")); }, {"old/2", "old/3", "new/1"}},
  };
  for (const Step& step : steps) {
    step.act();
    ASSERT_TRUE(record.flush().has_value());
    EXPECT_EQ(keys_in(record.path()), step.on_disk) << step.name;
  }
  // The new page takes old/3 (kept, its command over), not old/2 (its command
  // runs) nor its own.
  EXPECT_TRUE(record.take_left_by_other_pages("").empty());
  EXPECT_EQ(keys_of(record.take_left_by_other_pages("new")), std::vector<std::string>{"old/3"});
  EXPECT_TRUE(record.take_left_by_other_pages("new").empty()) << "taken once";
  ASSERT_TRUE(record.flush().has_value());
  EXPECT_EQ(keys_in(record.path()), (std::vector<std::string>{"old/2", "new/1"}));
  record.done("old/2");
  record.done("new/1");
  ASSERT_TRUE(record.flush().has_value());
  EXPECT_FALSE(fs::exists(record.path())) << "an empty record leaves no file";
  EXPECT_TRUE(fs::exists(record.lock_path())) << "the lock stays while the program runs";
}

// A page's start tells the filings of the ended programs and of the earlier
// pages of this one, against the catalogs, once.
TEST(TypedFilings, APageStartTellsEndedProgramsAndEarlierPagesAgainstTheCatalog) {
  EventFixture event;
  Catalog catalog = default_catalog();
  catalog.photos = {event.photo("p1", "IMG_0001.jpg"), event.photo("p2", "IMG_0002.jpg"),
                    event.photo("p3", "IMG_0003.jpg")};
  catalog.photos[0].copies = {{"12", "IMG_0001.jpg"}};
  event.save(catalog);
  {
    OtherProgram other(event.data_root, {});
    other.kill();
  }
  // An ended program's filings: p1 was made, p2 not.
  {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      TypedFilingRecord& record = TypedFilingRecord::of(event.data_root);
      (void)record.note_and_wait(TypedFiling{event.event_id, {"p1"}, {"12"}, "x/1"});
      (void)record.note_and_wait(TypedFiling{event.event_id, {"p2"}, {"7"}, "x/2"});
      ::_exit(0);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  }
  TypedFilingRecord& own = TypedFilingRecord::of(event.data_root);
  ASSERT_TRUE(own.note_and_wait(TypedFiling{event.event_id, {"p3"}, {"9"}, "first/1"}).has_value());
  auto told = take_unmade_filings(event.data_root, "second");
  ASSERT_TRUE(told.has_value()) << told.error();
  EXPECT_EQ(lines(*told), (std::vector<std::string>{"Spring Gala: IMG_0002.jpg -> 7", "Spring Gala: IMG_0003.jpg -> 9"}));
  auto again = take_unmade_filings(event.data_root, "third");
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_TRUE(again->empty());
}

}  // namespace
}  // namespace corvanta::testing
