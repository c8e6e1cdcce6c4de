/*
 * Keeps one status line on standard error that overwrites itself while a long command runs. The
 * constructor decides once whether to draw at all, Update lets a redraw through when the interval
 * has passed, and Draw builds the text with FormatLine and writes it over the old one. Finish
 * blanks the line, and the destructor calls it too. The width of the last line drawn links Draw
 * and Finish: it says how much must be covered.
 */
#include "vesk/progress.h"

#include <cinttypes>
#include <cstdio>

#include "os/console.h"

namespace vesk::tool {

namespace {

constexpr uint64_t kKiB = 1024;

// Rounds to the nearest second before splitting, so 59.6 gives "1:00" and not "0:60"; 3725 gives
// "1:02:05". Negative input counts as 0, since converting it to an unsigned type is undefined.
std::string FormatDuration(double seconds) {
  const uint64_t s = seconds < 0 ? 0 : static_cast<uint64_t>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u", s / 3600,
                  static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(s / 60),
                  static_cast<unsigned>(s % 60));
  }
  return text;
}

}  // namespace

std::string FormatBytes(uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  char text[32];
  if (bytes < kKiB) {
    std::snprintf(text, sizeof text, "%" PRIu64 " B", bytes);
    return text;
  }
  double value = static_cast<double>(bytes) / kKiB;
  size_t unit = 0;
  // The division above already made KiB, which is unit 0. 5242880 bytes become 5120, then 5 with
  // unit 1: "5.0 MiB". The loop stops at TiB, so larger values just grow in front of it.
  while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    ++unit;
  }
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string ProgressBar::FormatLine(const char* label, uint64_t done_bytes, uint64_t total_bytes,
                                    uint64_t done_files, uint64_t total_files, double seconds) {
  // Multiplying by 100.0 works in floating point, so large byte counts can't overflow. The result
  // is cut, not rounded: 999 of 1000 shows 99%. An empty total counts as done.
  const unsigned percent =
      total_bytes ? static_cast<unsigned>(done_bytes * 100.0 / total_bytes) : 100;
  std::string line = label;
  line += ": " + FormatBytes(done_bytes) + " / " + FormatBytes(total_bytes);
  char text[64];
  std::snprintf(text, sizeof text, " %3u%%", percent > 100 ? 100 : percent);
  line += text;
  if (total_files) {
    std::snprintf(text, sizeof text, ", %" PRIu64 "/%" PRIu64 " files", done_files, total_files);
    line += text;
  }
  // A rate from less than a tenth of a second of work says nothing yet.
  if (seconds >= 0.1 && done_bytes) {
    const double rate = done_bytes / seconds;
    line += ", " + FormatBytes(static_cast<uint64_t>(rate)) + "/s";
    // Guards the unsigned subtraction, which would wrap if more was done than announced. With 10
    // of 40 MiB done in 2 s, the rate is 5 MiB/s and the line ends in "0:06 left".
    if (done_bytes < total_bytes) {
      line += ", " + FormatDuration((total_bytes - done_bytes) / rate) + " left";
    }
  }
  return line;
}

// The first draw is due one interval after the start, so work that ends sooner never shows a line.
ProgressBar::ProgressBar(const char* label, uint64_t total_bytes, uint64_t total_files)
    : label_(label),
      total_bytes_(total_bytes),
      total_files_(total_files),
      active_(StderrIsTerminal()),
      start_(Clock::now()),
      next_draw_(start_ + kRedrawInterval) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(uint64_t done_bytes, uint64_t done_files) {
  if (!active_) return;
  const Clock::time_point now = Clock::now();
  if (now < next_draw_) return;
  next_draw_ = now + kRedrawInterval;
  Draw(done_bytes, done_files);
}

void ProgressBar::Draw(uint64_t done_bytes, uint64_t done_files) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  std::string line =
      FormatLine(label_, done_bytes, total_bytes_, done_files, total_files_, seconds);
  // Measured before padding: when a line shrinks from 60 to 52 characters, eight spaces cover the
  // old tail and 52 is remembered.
  const size_t width = line.size();
  if (width < drawn_width_) line.append(drawn_width_ - width, ' ');
  drawn_width_ = width;
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
}

void ProgressBar::Finish() {
  if (!active_) return;
  // Makes later updates, and the destructor's second call, do nothing.
  active_ = false;
  if (drawn_width_ == 0) return;
  // Prints as many spaces as the last line was wide, then returns to the first column for whatever
  // is printed next.
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawn_width_), "");
  std::fflush(stderr);
}

}  // namespace vesk::tool
