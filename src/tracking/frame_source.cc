/*
 * Opens a recording and gives each of its frames a capture number and a time. OpenFrameSource
 * picks the kind of source from the path; for a folder, FolderSource::Open fills the numbers, gaps
 * and times that the FrameSource accessors return, so it must succeed before anything is read.
 */
#include "tracking/frame_source.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "recording/oni_source.h"
#include "recording/recording_info.h"
#include "recording/timestamps.h"
#include "util/config.h"

namespace Tracking {

namespace {

// A capture folder: the listing of Recording, read by any worker.
class FolderSource : public FrameSource {
 public:
  bool Open(const std::string& dir, double fps, std::string* error) {
    if (!recording_.Open(dir, Config()->top_depth_fname_fmt, Config()->top_color_fname_fmt, error)) return false;
    numbers_ = recording_.numbers();
    gaps_ = recording_.gaps();
    int last_frame = -1;
    if (!Rec::ReadLastFrame(dir, &last_frame, error)) {
      *error = RecordingError(dir, *error);
      // With files up to number 120 and a last frame of 123, the gap {121, 123} is added. The
      // start value -1 lies below the capture numbers, so if it is left unchanged no gap is added.
      return false;
    }
    // Frames the recorder numbered but could not write after the last file.
    if (last_frame > numbers_.back()) gaps_.push_back({numbers_.back() + 1, last_frame});
    return FolderTimes(dir, numbers_, fps, &times_, &time_source_, error);
  }
  bool sequential() const override { return false; }
  bool ReadDepth(int position, cv::Mat* depth, std::string* error) override {
    return recording_.ReadDepth(position, depth, error);
  }
  bool ReadColor(int position, cv::Mat* color, std::string* error) override {
    return recording_.ReadColor(position, color, error);
  }

 private:
  Recording recording_;
};

// The size is compared first because the subtraction would wrap around for a text shorter than the
// ending.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool FolderTimes(const std::string& dir, const std::vector<int>& numbers, double fps,
                 std::vector<double>* times, std::string* source, std::string* error) {
  times->clear();
  const std::string path = dir + "/" + Rec::kTimestampsFile;
  std::error_code ec;
  std::map<int, uint64_t> device_us;
  if (!std::filesystem::exists(path, ec)) {
    *source = "fps";
    for (int n : numbers) times->push_back(n / fps);
    return true;
  }
  if (!Rec::ReadTimestamps(path, &device_us, error)) {
    *error = RecordingError(dir, *error);
    return false;
  }
  *source = Rec::kTimestampsFile;
  const uint64_t origin = device_us.empty() ? 0 : device_us.begin()->second;
  for (int n : numbers) {
    auto row = device_us.upper_bound(n);  // the first row after n; the one before is n's or the nearest earlier
    if (row == device_us.begin()) {
      // No row lies at or before n, so the time is counted back from the first row and is
      // negative: frame 5 with a first row for frame 8 at 30 fps gives -0.1 s.
      times->push_back(n / fps - device_us.begin()->first / fps);
      continue;
    }
    --row;
    // Converted to double before subtracting, since an unsigned difference would wrap if a row's
    // time were below the origin. With frame 1 at 0.033 s and no later row, frame 3 at 30 fps gets
    // 0.033 + 2/30, about 0.1 s.
    const double row_s = (static_cast<double>(row->second) - static_cast<double>(origin)) * 1e-6;
    times->push_back(row_s + (n - row->first) / fps);
  }
  return true;
}

std::unique_ptr<FrameSource> OpenFrameSource(const std::string& path, double fps, std::string* error) {
  // The match is case-sensitive, and fps plays no part for these files.
  if (EndsWith(path, ".oni")) return Rec::OpenOniSource(path, error);
  auto folder = std::make_unique<FolderSource>();
  if (!folder->Open(path, fps, error)) return nullptr;
  return folder;
}

}  // namespace Tracking
