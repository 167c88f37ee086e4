/*
 * Shows progress by way of Show, which Update calls at most once per period and Finish calls
 * unconditionally. The rate is the average since construction, so the time left reacts slowly to a
 * change of speed. The last drawn width ties the calls together: it tells Show how much to pad and
 * BreakLine whether a bar is open.
 */
#include "tracking/progress.h"

#include "util/utility.h"

namespace Tracking {

namespace {

constexpr int kBarWidth = 30;
// How often the bar is redrawn, and a plain line written.
constexpr double kBarPeriodSec = 0.1;
constexpr double kLinePeriodSec = 5.0;

// Rounds to whole seconds before choosing the form, so 3599.6 gives 1:00:00 and not 60:00. The
// upper bound also keeps the cast within int.
std::string FormatDuration(double seconds) {
  if (seconds < 0 || seconds > 1e7) return "--:--";
  int s = static_cast<int>(seconds + 0.5);
  if (s >= 3600) return Utility::AddToStr("%d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  return Utility::AddToStr("%d:%02d", s / 60, s % 60);
}

}  // namespace

ProgressBar::ProgressBar(FILE* out, bool interactive, const std::string& label, int total)
    : out_(out), interactive_(interactive), label_(label), total_(total), start_(Clock::now()),
      last_shown_(start_) {}

std::string ProgressBar::Format(const std::string& label, int done, int total, double fps, bool bar) {
  double fraction = total > 0 ? static_cast<double>(done) / total : 1.0;
  std::string left = fps > 0 ? FormatDuration((total - done) / fps) : "--:--";
  if (!bar) {
    return Utility::AddToStr("%s: %d/%d frames (%.0f%%), %.1f frames/s, %s left", label.c_str(), done, total,
                             100.0 * fraction, fps, left.c_str());
  }
  // Rounds down, so the last cell fills only at completion: 99 of 100 gives 29 cells. Needs done
  // within 0..total, as both cell counts must not be negative.
  int filled = static_cast<int>(fraction * kBarWidth);
  std::string cells(filled, '#');
  cells.append(kBarWidth - filled, '.');
  return Utility::AddToStr("%s [%s] %d/%d %3.0f%% %.1f fps, %s left", label.c_str(), cells.c_str(), done, total,
                           100.0 * fraction, fps, left.c_str());
}

void ProgressBar::Update(int done) {
  done_ = done;
  double since = std::chrono::duration<double>(Clock::now() - last_shown_).count();
  // The last shown time starts at construction, so the first output also waits a full period.
  if (since >= (interactive_ ? kBarPeriodSec : kLinePeriodSec)) Show(false);
}

void ProgressBar::Finish() {
  done_ = total_;
  Show(true);
}

void ProgressBar::BreakLine() {
  if (!interactive_ || last_width_ == 0) return;
  fputc('\n', out_);
  fflush(out_);
  last_width_ = 0;
}

void ProgressBar::Show(bool final) {
  last_shown_ = Clock::now();
  double elapsed = std::chrono::duration<double>(last_shown_ - start_).count();
  double fps = elapsed > 0 ? done_ / elapsed : 0;
  std::string text = Format(label_, done_, total_, fps, interactive_);
  if (interactive_) {
    // Pad over a longer previous bar, then return to the line's start.
    size_t width = text.size();
    // After 60 characters, a bar of 57 gets 3 spaces, which wipe the old tail. The width kept is
    // the unpadded one.
    if (width < last_width_) text.append(last_width_ - width, ' ');
    last_width_ = final ? 0 : width;
    fprintf(out_, "\r%s%s", text.c_str(), final ? "\n" : "");
  } else {
    fprintf(out_, "%s\n", text.c_str());
  }
  fflush(out_);
}

}  // namespace Tracking
