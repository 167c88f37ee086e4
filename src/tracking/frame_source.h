// Where tracking reads a recording from: a capture folder (any worker may read
// any frame) or an OpenNI2 .oni file (frames come in order, one thread reads
// them). Either way frames are addressed by position 0..frame_count()-1, each
// with its capture number (numbers skip the frames a camera dropped) and its
// time in seconds since the recording's first frame.
#ifndef MOUSE_POSE_TRACKING_FRAME_SOURCE_H_
#define MOUSE_POSE_TRACKING_FRAME_SOURCE_H_

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tracking/recording.h"

namespace Tracking {

class FrameSource {
 public:
  virtual ~FrameSource() = default;

  int frame_count() const { return static_cast<int>(numbers_.size()); }
  int number(int position) const { return numbers_.at(position); }
  double time_s(int position) const { return times_.at(position); }
  const std::vector<FrameGap>& gaps() const { return gaps_; }
  // "timestamps.csv", "oni" or "fps": where time_s comes from.
  const std::string& time_source() const { return time_source_; }

  // True when frames must be read in rising position order by one thread.
  virtual bool sequential() const = 0;
  // Goes back to the first frame (for a sequential source read once to learn
  // the background, then again to track). False with *error.
  virtual bool Restart(std::string* /*error*/) { return true; }
  // The frame at `position` (16-bit depth in mm, 8-bit BGR colour, both
  // kFrameRows x kFrameCols), else false with *error naming the file. Colour
  // may be written into *color's own pixels when it already has that size and
  // type (a view into the review frame), or replace it.
  virtual bool ReadDepth(int position, cv::Mat* depth, std::string* error) = 0;
  virtual bool ReadColor(int position, cv::Mat* color, std::string* error) = 0;

 protected:
  std::vector<int> numbers_;
  std::vector<double> times_;
  std::vector<FrameGap> gaps_;
  std::string time_source_ = "fps";
};

// Opens `path`: a file ending in ".oni" is played through OpenNI2, anything
// else is a capture folder in the configured file naming. `fps` gives the
// time of a folder without timestamps.csv. Null with *error (naming the path)
// when it cannot be read.
std::unique_ptr<FrameSource> OpenFrameSource(const std::string& path, double fps, std::string* error);

// The times of a folder's frames: from its timestamps.csv if there is one
// (relative to its first row; a frame without a row, say the last one of a
// recording that was killed, is placed 1/fps per frame after the nearest
// earlier row), else number / fps. A malformed file is an error.
bool FolderTimes(const std::string& dir, const std::vector<int>& numbers, double fps,
                 std::vector<double>* times, std::string* source, std::string* error);

}  // namespace Tracking

#endif  // MOUSE_POSE_TRACKING_FRAME_SOURCE_H_
