#include "rawscan/rawscan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <map>
#include <unordered_map>

namespace corvanta {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::array<std::string_view, 10> raw_extensions = {"cr2", "cr3", "nef", "arw", "raf",
                                                            "rw2", "orf", "dng", "pef", "srw"};
constexpr std::array<std::string_view, 4> image_extensions = {"jpg", "jpeg", "png", "webp"};

std::optional<std::string> lower_extension(const std::filesystem::path& path) {
  auto ext = file_extension(path);
  if (!ext) return std::nullopt;
  for (char& c : *ext) c = ascii_lower(c);
  return ext;
}

template <std::size_t N>
bool one_of(const std::string& ext, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), std::string_view(ext)) != list.end();
}

// ---------------------------------------------------------------------------
// JPEG stream walk.

constexpr std::size_t npos = static_cast<std::size_t>(-1);
// Fill bytes (extra FF) accepted before a marker code outside entropy-coded
// data. Encoders write none or a few; a long run is not a JPEG header.
constexpr std::size_t max_fill = 64;
// A walk leaves its result behind at every this many steps, so a later walk
// that joins the same chain of segments stops within this many steps.
constexpr std::size_t checkpoint_every = 32;

bool is_entropy_stop(std::uint8_t code) {
  return code != 0x00 && code != 0xFF && !(code >= 0xD0 && code <= 0xD7);
}

// Answers "first marker at or after q" inside entropy-coded data. Every byte
// is examined at most once over all queries: each query remembers the range
// it scanned, and a later scan stops where a remembered range begins.
class MarkerIndex {
 public:
  explicit MarkerIndex(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t next_marker(std::size_t q) {
    const std::size_t n = data_.size();
    if (q >= n) return npos;
    auto it = ranges_.upper_bound(q);
    if (it != ranges_.begin()) {
      auto prev = std::prev(it);
      if (q < prev->second.end) return prev->second.answer;
    }
    const std::size_t limit = it == ranges_.end() ? n : it->first;
    for (std::size_t m = q; m < limit; ++m) {
      if (data_[m] == 0xFF && m + 1 < n && is_entropy_stop(data_[m + 1])) {
        ranges_.emplace(q, Range{m + 1, m});
        return m;
      }
    }
    const std::size_t answer = it == ranges_.end() ? npos : it->second.answer;
    ranges_.emplace(q, Range{limit, answer});
    return answer;
  }

 private:
  struct Range {
    std::size_t end;     // exclusive
    std::size_t answer;  // first marker at or after any position of the range
  };
  std::span<const std::uint8_t> data_;
  std::map<std::size_t, Range> ranges_;
};

// What follows from a marker position to the end of its stream.
struct Outcome {
  std::size_t end = npos;   // just past FF D9, npos when the stream is broken
  std::uint8_t frame = 0;   // first SOFn code met, 0 for none
  bool scan = false;        // an SOS was met
};

struct Step {
  enum Kind { broken, finished, next } kind = broken;
  std::size_t pos = npos;  // finished: end of stream; next: next marker
  std::uint8_t frame = 0;
  bool scan = false;
};

bool is_frame_marker(std::uint8_t code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

class JpegWalker {
 public:
  explicit JpegWalker(std::span<const std::uint8_t> data) : data_(data), markers_(data) {}

  Outcome walk(std::size_t start) {
    std::vector<Checkpoint>& checkpoints = checkpoints_;
    checkpoints.clear();
    std::size_t frame_pending = 0;  // first checkpoint still waiting for a frame code
    std::size_t scan_pending = 0;   // first checkpoint still waiting for a scan
    Outcome tail;
    std::size_t pos = start;
    std::size_t steps = 0;
    for (;; ++steps) {
      if (auto hit = memo_.find(pos); hit != memo_.end()) {
        tail = hit->second;
        break;
      }
      if (steps % checkpoint_every == 0) checkpoints.push_back({pos, steps, Outcome{}});
      const Step step = take_step(pos);
      if (step.frame != 0) {
        for (; frame_pending < checkpoints.size(); ++frame_pending) checkpoints[frame_pending].info.frame = step.frame;
      }
      if (step.scan) {
        for (; scan_pending < checkpoints.size(); ++scan_pending) checkpoints[scan_pending].info.scan = true;
      }
      if (step.kind == Step::broken) {
        tail = Outcome{};
        break;
      }
      if (step.kind == Step::finished) {
        tail = Outcome{step.pos, 0, false};
        break;
      }
      pos = step.pos;
    }
    for (std::size_t k = 0; k < checkpoints.size(); ++k) {
      Outcome& info = checkpoints[k].info;
      info.end = tail.end;
      if (k >= frame_pending) info.frame = tail.frame;
      if (k >= scan_pending) info.scan = tail.scan;
      // Short tails are cheap to walk again; only long ones are remembered,
      // which keeps the memory small and every later walk short.
      if (steps - checkpoints[k].step >= checkpoint_every) memo_.emplace(checkpoints[k].pos, info);
    }
    if (!checkpoints.empty() && checkpoints.front().pos == start) return checkpoints.front().info;
    return tail;  // the start itself was remembered
  }

 private:
  struct Checkpoint {
    std::size_t pos;
    std::size_t step;
    Outcome info;
  };

  Step take_step(std::size_t p) {
    const std::size_t n = data_.size();
    Step step;
    if (p >= n || data_[p] != 0xFF) return step;
    std::size_t k = p;
    for (std::size_t fill = 0; k + 1 < n && data_[k + 1] == 0xFF; ++fill) {
      if (fill == max_fill) return step;
      ++k;
    }
    if (k + 1 >= n) return step;
    const std::uint8_t code = data_[k + 1];
    if (code == 0xD9) {
      step.kind = Step::finished;
      step.pos = k + 2;
      return step;
    }
    if (code == 0xD8 || code == 0x00) return step;
    if ((code >= 0xD0 && code <= 0xD7) || code == 0x01) {
      step.kind = Step::next;
      step.pos = k + 2;
      return step;
    }
    if (k + 3 >= n) return step;
    const std::size_t length = (static_cast<std::size_t>(data_[k + 2]) << 8) | data_[k + 3];
    if (length < 2) return step;
    const std::size_t segment_end = k + 2 + length;
    if (segment_end > n) return step;
    if (is_frame_marker(code)) step.frame = code;
    if (code == 0xDA) {
      step.scan = true;
      const std::size_t m = markers_.next_marker(segment_end);
      if (m == npos) return step;
      step.kind = Step::next;
      step.pos = m;
      return step;
    }
    step.kind = Step::next;
    step.pos = segment_end;
    return step;
  }

  std::span<const std::uint8_t> data_;
  MarkerIndex markers_;
  std::unordered_map<std::size_t, Outcome> memo_;
  std::vector<Checkpoint> checkpoints_;  // reused by every walk
};

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

bool capture_shaped(const std::uint8_t* w) {
  if (w[4] != ':' || w[7] != ':' || w[13] != ':' || w[16] != ':' || w[10] != ' ') return false;
  static constexpr std::array<int, 14> digits = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
  for (int d : digits) {
    if (!is_digit(w[d])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> file_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_raw_file(const std::filesystem::path& path) {
  const auto ext = lower_extension(path);
  return ext && one_of(*ext, raw_extensions);
}

bool is_photo_file(const std::filesystem::path& path) {
  const auto ext = lower_extension(path);
  return ext && (one_of(*ext, raw_extensions) || one_of(*ext, image_extensions));
}

std::optional<JpegRun> find_embedded_jpeg_run(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  if (n < 2) return std::nullopt;
  JpegWalker walker(bytes);
  std::optional<JpegRun> best;
  std::size_t i = 0;
  while (i + 1 < n) {
    if (bytes[i] != 0xFF || bytes[i + 1] != 0xD8 || i + 3 >= n) {
      ++i;
      continue;
    }
    // A stream goes on with a marker; another FF D8 right away is no stream.
    if (bytes[i + 2] != 0xFF || bytes[i + 3] == 0xD8) {
      ++i;
      continue;
    }
    const Outcome out = walker.walk(i + 2);
    const bool readable = out.end != npos && out.scan && (out.frame == 0xC0 || out.frame == 0xC1 || out.frame == 0xC2);
    if (!readable) {
      ++i;
      continue;
    }
    const std::size_t length = out.end - i;
    if (!best || length > best->length) best = JpegRun{i, length};
    i = out.end;
  }
  return best;
}

std::optional<std::vector<std::uint8_t>> find_embedded_jpeg(std::span<const std::uint8_t> bytes) {
  const auto run = find_embedded_jpeg_run(bytes);
  if (!run) return std::nullopt;
  const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(run->offset);
  return std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(run->length));
}

std::optional<std::string> find_capture_text(std::span<const std::uint8_t> bytes,
                                             const std::function<bool(std::string_view)>& is_capture_time) {
  const std::size_t n = std::min(bytes.size(), capture_scan_limit);
  if (n < capture_text_length) return std::nullopt;
  for (std::size_t s = 0; s + capture_text_length <= n; ++s) {
    const std::uint8_t* w = bytes.data() + s;
    if (!capture_shaped(w)) continue;
    std::string_view text(reinterpret_cast<const char*>(w), capture_text_length);
    if (is_capture_time(text)) return std::string(text);
  }
  return std::nullopt;
}

std::string file_time_text(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  std::tm tm{};
  const std::time_t seconds = st.st_mtim.tv_sec;
  if (::gmtime_r(&seconds, &tm) == nullptr) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

}  // namespace corvanta
