// The engine's output reader and its line queue.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/line_queue.hpp"

namespace corvanta {
namespace {

using namespace std::chrono_literals;

// Both ends are close-on-exec; tests move the read end into the reader thread and reset the write
// end to make the reader see end of output.
struct Pipe {
  UniqueFd read_end, write_end;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
};

// Every item until (and including) the final error, as text: lines as read,
// the error as "!" + description.
std::vector<std::string> drain(LineQueue& queue) {
  // Collects items until one that ends the stream; "<nothing>" marks a 5 s wait that gave no item,
  // so a reader that never finishes shows up as a wrong result instead of a hang.
  std::vector<std::string> items;
  for (;;) {
    auto item = queue.pop_until(std::chrono::steady_clock::now() + 5s);
    if (!item) {
      items.push_back("<nothing>");
      return items;
    }
    if (auto* line = std::get_if<EngineLine>(&*item)) {
      items.push_back(line->text);
    } else if (auto* overlong = std::get_if<EngineOverlongLine>(&*item)) {
      items.push_back("!longer than " + std::to_string(overlong->limit));
      return items;
    } else {
      items.push_back("!" + std::get<EngineReadError>(*item).description);
      return items;
    }
  }
}

// Each piece is written separately, so the reader meets a line split across reads; closing the
// write end afterwards is what produces the final "!closed".
std::vector<std::string> read_all_of(const std::vector<std::string>& writes,
                                     std::size_t max_line = kEngineMaxLineBytes) {
  ignore_sigpipe();  // the reader may be gone before the last write
  Pipe pipe;
  auto queue = LineQueue::create();
  EXPECT_NE(queue, nullptr);
  std::thread reader([&pipe, queue, max_line] { read_engine_output(std::move(pipe.read_end), queue, max_line); });
  for (const auto& w : writes) {
    (void)write_all(pipe.write_end.get(), w);
    // The pause makes each piece likely to arrive as its own read instead of being merged with the
    // next.
    std::this_thread::sleep_for(1ms);
  }
  pipe.write_end.reset();
  auto items = drain(*queue);
  // Joined only after draining, because the reader may be waiting for room in the queue and would
  // never finish otherwise.
  reader.join();
  return items;
}

TEST(EngineOutputReader, SplitsLinesWhateverTheWriteSizes) {
  // 20000 bytes written as 9000 + 11001 still comes back as one line of 20001 bytes.
  const std::string long_line = std::string(20000, 'x') + "\n";
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"two lines in one write", {"{\"a\":1}\n{\"b\":2}\n"}, {"{\"a\":1}\n", "{\"b\":2}\n", "!closed"}},
      {"one line in pieces", {"{\"a\"", ":1", "}\n"}, {"{\"a\":1}\n", "!closed"}},
      {"line endings kept as read", {"a\r\n", "\n", " \n"}, {"a\r\n", "\n", " \n", "!closed"}},
      {"last line without a line feed", {"x\n", "tail"}, {"x\n", "tail", "!closed"}},
      {"nothing at all", {}, {"!closed"}},
      {"longer than the buffer", {long_line.substr(0, 9000), long_line.substr(9000)}, {long_line, "!closed"}},
      {"multi-byte character split between reads", {"\xc3", "\xa9\n"}, {"\xc3\xa9\n", "!closed"}},
      {"invalid UTF-8 in a reply ends the reader", {"ok\n", " {\"a\":\"\xff\"}\n", "never\n"},
       {"ok\n", "!stream did not contain valid UTF-8"}},
      {"invalid UTF-8 in a last line that is a reply", {"{\xc3("}, {"!stream did not contain valid UTF-8"}},
      {"invalid UTF-8 in other lines is replaced", {"Lad\xe9\n", "\xc3("},
       {"Lad\xef\xbf\xbd\n", "\xef\xbf\xbd(", "!closed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_all_of(c.writes), c.expected);
  }
}

// With a bound of 16, "xxxxxxxxxxxxxxxx\n" passes but the same text with "\r\n" fails, so the line
// feed is not counted and a carriage return is; the read ends at the first overlong line, and
// later lines are never delivered.
TEST(EngineOutputReader, NeverHoldsALineLongerThanTheBound) {
  const std::string bound(16, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::vector<std::string> expected;
  };
  // "no line feed at all" shows the limit applies before a line feed arrives: after 16 x's plus
  // "y", the reader reports the overlong line without waiting for the 100000 bytes that follow.
  const std::vector<Case> cases = {
      {"a line of the bound", {bound + "\n", bound + "\r\n"}, {bound + "\n", "!longer than 16"}},
      {"a longer line after shorter ones", {"a\nb\n" + bound + "y\n", "never\n"}, {"a\n", "b\n", "!longer than 16"}},
      {"no line feed at all", {bound, "y", std::string(100000, 'z')}, {"!longer than 16"}},
      {"a bound in one of many pieces",
       {"x\n" + bound.substr(0, 8), bound.substr(8) + "\n"},
       {"x\n", bound + "\n", "!closed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_all_of(c.writes, 16), c.expected);
  }
}

// Before the brace, spaces, tabs, byte order marks (EF BB BF) and the ideographic space (E3 80 80)
// are skipped, and the trailing line ending and space are dropped; "{not json" shows the text is
// not parsed, only located.
TEST(EngineReplyText, WhiteSpaceAndByteOrderMarksBeforeTheBrace) {
  struct Case {
    std::string line;
    std::optional<std::string> text;
  };
  // Arrays, blank lines, a lone byte order mark, ordinary log text and an invalid leading byte all
  // count as non-replies.
  const std::vector<Case> cases = {
      {"{\"a\":1}\n", "{\"a\":1}"},
      {" \t{}\r\n", "{}"},
      {"\xef\xbb\xbf{}\n", "{}"},
      {"\xef\xbb\xbf \xef\xbb\xbf\xe3\x80\x80{} ", "{}"},
      {"{not json", "{not json"},
      {"Loading number model...\n", std::nullopt},
      {"\n", std::nullopt},
      {"[1, 2]\n", std::nullopt},
      {"\xef\xbb\xbf\n", std::nullopt},
      {"\xff{}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto text = reply_text(c.line);
    EXPECT_EQ(text ? std::optional<std::string>(std::string(*text)) : std::nullopt, c.text);
  }
}

// The reader must notice a closed receiver without waiting for the pipe to end; when it exits it
// closes the read end.
TEST(EngineOutputReader, EndsWhenTheReceiverIsGoneEvenWhileTheOutputStaysOpen) {
  ignore_sigpipe();
  Pipe pipe;
  auto queue = LineQueue::create();
  ASSERT_NE(queue, nullptr);
  std::thread reader([&pipe, queue] { read_engine_output(std::move(pipe.read_end), queue); });
  ASSERT_TRUE(write_all(pipe.write_end.get(), "early\n").has_value());
  auto first = queue->pop_until(std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(first.has_value());
  queue->close_receiver();
  reader.join();  // would hang if the reader stayed blocked on the open pipe
  EXPECT_FALSE(queue->push(EngineLine{"late\n"}));
  // The read end is closed: writing now fails.
  auto written = write_all(pipe.write_end.get(), "x\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), EPIPE);
}

TEST(EngineOutputReader, HoldsBackAWorkerThatWritesFasterThanItsLinesAreTaken) {
  // Lines nobody takes yet (a worker printing in a loop between or during
  // requests) fill the queue only up to a bound: then the reader stops
  // reading and the worker waits on its full pipe. Nothing is lost.
  ignore_sigpipe();
  Pipe pipe;
  // A non-blocking write end makes writes fail instead of blocking once the pipe and the reader
  // stop taking data; the loop gives up after 300 ms without progress.
  ASSERT_EQ(::fcntl(pipe.write_end.get(), F_SETFL, O_NONBLOCK), 0);
  auto queue = LineQueue::create();
  ASSERT_NE(queue, nullptr);
  std::thread reader([&pipe, queue] { read_engine_output(std::move(pipe.read_end), queue); });
  const std::string line = std::string(99, 'x') + "\n";
  std::string chunk;
  for (int i = 0; i < 40; ++i) chunk += line;  // 4000 bytes: written whole or not at all
  // 16 MiB is offered, and fewer than 4 MiB may be accepted, which is what proves the reader stops
  // reading once its queue is full.
  constexpr std::size_t kOffered = std::size_t{16} << 20;
  std::size_t written = 0;
  auto last_progress = std::chrono::steady_clock::now();
  while (written < kOffered && std::chrono::steady_clock::now() - last_progress < 300ms) {
    const ssize_t n = ::write(pipe.write_end.get(), chunk.data(), chunk.size());
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      last_progress = std::chrono::steady_clock::now();
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_LT(written, std::size_t{4} << 20) << "the reader took everything offered";
  pipe.write_end.reset();
  std::size_t lines = 0;
  for (const std::string& item : drain(*queue)) {
    if (item == line) {
      ++lines;
    } else {
      EXPECT_EQ(item, "!closed");
    }
  }
  // Every accepted chunk holds whole 100-byte lines, so the count of lines drained must equal the
  // bytes written divided by 100.
  EXPECT_EQ(lines, written / line.size());
  reader.join();
}

TEST(LineQueueWait, TimesOutOrSeesTheSenderGone) {
  auto queue = LineQueue::create();
  ASSERT_NE(queue, nullptr);
  const auto start = std::chrono::steady_clock::now();
  // With nothing queued and the sender still open, pop_until waits the full 30 ms before returning
  // nothing.
  EXPECT_FALSE(queue->pop_until(start + 30ms).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  // Lines that arrive while nobody waits stay, in order.
  queue->push(EngineLine{"1\n"});
  queue->push(EngineLine{"2\n"});
  queue->close_sender();
  EXPECT_EQ(std::get<EngineLine>(*queue->pop_until(start + 5s)).text, "1\n");
  EXPECT_EQ(std::get<EngineLine>(*queue->pop_until(start + 5s)).text, "2\n");
  // Sender gone, nothing left: no wait at all.
  const auto before = std::chrono::steady_clock::now();
  // After close_sender with an empty queue, the 60 s deadline is not waited for; the 30 s check
  // only has to rule out a full wait.
  EXPECT_FALSE(queue->pop_until(before + 60s).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
}

}  // namespace
}  // namespace corvanta
