// A progress line on standard error for long verbs (verify, extract), drawn only when standard
// error is a terminal, so that scripts and logs never see it.
#ifndef VESK_VESK_PROGRESS_H_
#define VESK_VESK_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace vesk::tool {

class ProgressBar {
 public:
  // `total_files` 0 leaves the file count out of the line.
  ProgressBar(const char* label, uint64_t total_bytes, uint64_t total_files = 0);
  ~ProgressBar();  // Finish()
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Cheap when nothing is drawn; redraws at most every kRedrawInterval. One thread at a time.
  void Update(uint64_t done_bytes, uint64_t done_files = 0);
  // Clears the line; later updates draw nothing.
  void Finish();

  // The line for a state, without the carriage return; exposed for the tests.
  static std::string FormatLine(const char* label, uint64_t done_bytes, uint64_t total_bytes,
                                uint64_t done_files, uint64_t total_files, double seconds);

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kRedrawInterval{100};

  void Draw(uint64_t done_bytes, uint64_t done_files);

  const char* label_;
  uint64_t total_bytes_;
  uint64_t total_files_;
  bool active_;
  size_t drawn_width_ = 0;  // length of the line on screen, to blank it out
  Clock::time_point start_;
  Clock::time_point next_draw_;
};

// "1.5 MiB": bytes with a binary unit, one decimal from KiB on.
std::string FormatBytes(uint64_t bytes);

}  // namespace vesk::tool

#endif  // VESK_VESK_PROGRESS_H_
