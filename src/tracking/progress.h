// Progress of a long run over frames. On a terminal: one bar redrawn in place
// with frames per second and the time left. Otherwise (a log file, a pipe):
// a plain line now and then, so logs stay readable.
#ifndef MOUSE_POSE_TRACKING_PROGRESS_H_
#define MOUSE_POSE_TRACKING_PROGRESS_H_

#include <chrono>
#include <cstdio>
#include <string>

namespace Tracking {

class ProgressBar {
 public:
  // `interactive` chooses the bar; pass isatty(fileno(out)) for the usual choice.
  ProgressBar(FILE* out, bool interactive, const std::string& label, int total);

  // `done` of `total` frames are finished.
  void Update(int done);
  // Final line (the bar is completed and followed by a newline).
  void Finish();
  // Ends the bar's line so that other output starts on a line of its own.
  void BreakLine();

  // The text of one bar or line, without the leading carriage return. Public
  // so it can be checked without a clock.
  static std::string Format(const std::string& label, int done, int total, double fps, bool bar);

 private:
  using Clock = std::chrono::steady_clock;

  void Show(bool final);

  FILE* out_;
  bool interactive_;
  std::string label_;
  int total_;
  int done_ = 0;
  Clock::time_point start_;
  Clock::time_point last_shown_;
  size_t last_width_ = 0;  // 0: no bar on the current line
};

}  // namespace Tracking

#endif  // MOUSE_POSE_TRACKING_PROGRESS_H_
