// A throw-away data root with accepted events, photos with real files on a
// "card", the fake recognition engine, and a sort runner whose thread the
// test joins and whose progress changes it records.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/app_state.hpp"
#include "engine/fake_engine.hpp"
#include "library/events.hpp"
#include "library/store.hpp"
#include "records/json.hpp"
#include "records/records.hpp"
#include "sort/session.hpp"
#include "support/event_folder.hpp"
#include "support/files.hpp"

namespace corvanta::sort_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::read_bytes;
using test_support::write_bytes;

inline ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Waits until the file exists (the fake engine's "touch" marker); false
// after `limit`.
inline bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

inline constexpr std::size_t kDims = 16;

// A person whose look is the unit vector along `dim`.
inline Subject person(std::size_t dim, std::optional<std::string> number = std::nullopt, float confidence = 0.0f,
                      float area = 0.1f) {
  Subject s;
  s.embedding.assign(kDims, 0.0f);
  s.embedding[dim] = 1.0f;
  s.number = std::move(number);
  s.number_confidence = confidence;
  s.area = area;
  return s;
}

// An analyze reply of the fake engine holding these people.
inline std::string reply_with(const std::vector<Subject>& subjects) {
  std::string out = R"({"ok":true,"subjects":[)";
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    if (i) out += ',';
    out += to_compact_json(subjects[i]);
  }
  return out + "]}";
}

// The file names of the analyze requests the fake engine logged, in order.
inline std::vector<std::string> requested_paths(const fs::path& request_log) {
  std::vector<std::string> paths;
  std::ifstream in(request_log);
  std::string line;
  while (std::getline(in, line)) {
    auto value = parse_json_value(line);
    if (!value || !value->is_object()) continue;
    if (const JsonValue* path = value->find("path"); path != nullptr && path->is_string()) {
      paths.push_back(path->as_string());
    }
  }
  return paths;
}

// Every progress change of a run, in order.
class ProgressLog {
 public:
  void push(const SortProgress& progress) {
    std::lock_guard lock(mutex_);
    entries_.push_back(progress);
    changed_.notify_all();
  }
  // Waits until at least `count` changes satisfy `pred`; false after `limit`.
  template <class Pred>
  bool wait_for(Pred pred, std::size_t count = 1, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), pred)) >= count;
    });
  }
  std::vector<SortProgress> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // The messages, a message repeated at once shown once.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& entry : entries()) {
      if (out.empty() || out.back() != entry.message) out.push_back(entry.message);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SortProgress> entries_;
};

class SortTest : public test_support::EventFolderTest {
 protected:
  SortTest() : EventFolderTest("corvanta-sort") {}

  void SetUp() override {
    EventFolderTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(accept_privacy_core(data_root_, event_id_).has_value());
  }

  void TearDown() override {
    resume_sort(state_);
    join();
    EventFolderTest::TearDown();
  }

  // Another event; its privacy note accepted when asked.
  std::string other_event(const std::string& name, bool accepted) {
    auto summary = create_event_core(data_root_, name, (dir_ / "events").string());
    EXPECT_TRUE(summary.has_value());
    if (accepted) {
      EXPECT_TRUE(accept_privacy_core(data_root_, summary->id).has_value());
    }
    return summary->id;
  }

  // For the next case of a table: a new event in a new folder, no engine
  // running (the next one reads the scenario afresh) and an empty progress
  // log.
  void fresh_event() {
    TearDown();
    engine_stop(*state_.engine.lock());
    log_.clear();
    SetUp();
  }

  // A photo with its source on the card and a copy in "Unsorted", added to
  // the catalog.
  Photo add_photo(const std::string& id, const std::string& file_name, const std::string& captured_at = "") {
    Photo photo = make_photo(id, file_name, captured_at);
    Catalog c = catalog();
    c.photos.push_back(photo);
    save(c);
    return photo;
  }

  // The settings of a test sort: the fake engine, a 1 ms pause poll, a
  // thread the test joins and the progress log.
  SortSettings settings() {
    SortSettings s;
    s.engine = fake_.settings(30000ms);
    s.pause_poll = 1ms;
    s.start_thread = [this](std::function<void()> body) {
      std::lock_guard lock(threads_mutex_);
      threads_.emplace_back(std::move(body));
      return true;
    };
    s.on_progress = [this](const SortProgress& p) { log_.push(p); };
    return s;
  }

  // Waits for every sort thread started so far.
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(threads_mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  // Starts a sort of the test event with `settings()` and waits for it.
  SortProgress sort_now() {
    auto started = start_sort(state_, data_root_, event_id_, settings());
    EXPECT_TRUE(started.has_value()) << started.error();
    join();
    return sort_progress(state_, event_id_);
  }

  test::FakeEngine fake_;
  ProgressLog log_;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
  AppState state_;
};

}  // namespace corvanta::sort_test
