// A recording on disk: a directory of numbered depth (and colour) image files
// named like the live program's captures. Cameras drop frames, so the
// numbering may have gaps: frames are addressed by their position among the
// files present, and the gaps are listed. Reading a frame checks its size and
// type. Errors are returned as text naming the recording and the file, so a
// batch can go on with the next one.
#ifndef MOUSE_POSE_TRACKING_RECORDING_H_
#define MOUSE_POSE_TRACKING_RECORDING_H_

#include <string>

#include <opencv2/core.hpp>

#include "capture/frame_files.h"
#include "util/utility.h"

namespace Tracking {

// Frame size of every depth and colour image of a recording.
using Toolbox::kFrameCols;
using Toolbox::kFrameRows;

// "recording <dir>: <what>", the form of every error about a recording.
std::string RecordingError(const std::string& dir, const std::string& what);

// Frame numbers first..last (inclusive) are missing from a recording.
struct FrameGap {
  int first = 0;
  int last = 0;
  int size() const { return last - first + 1; }
};

class Recording {
 public:
  // Lists `dir`. Depth files are named by `depth_fname_fmt` (a printf pattern
  // with one integer conversion, e.g. "depth_%05d.png"); colour files by
  // `color_fname_fmt`. Missing numbers, frame 0 included, become gaps(). On
  // failure returns false and sets *error: a missing directory, no depth
  // file, or two files for one number.
  bool Open(const std::string& dir, const std::string& depth_fname_fmt,
            const std::string& color_fname_fmt, std::string* error);

  const std::string& dir() const { return dir_; }
  // Frames present; positions 0..frame_count()-1 address them in number order.
  int frame_count() const { return static_cast<int>(depth_paths_.size()); }
  int number(int position) const { return numbers_.at(position); }
  const std::vector<int>& numbers() const { return numbers_; }
  // The runs of missing numbers from 0 up to the last frame, in order.
  const std::vector<FrameGap>& gaps() const { return gaps_; }
  const std::string& depth_path(int position) const { return depth_paths_.at(position); }
  // Empty when the colour file of that number does not exist.
  const std::string& color_path(int position) const { return color_paths_.at(position); }

  // Reads the depth frame at `position`: a 16-bit single-channel kFrameRows x
  // kFrameCols image, else false with *error naming the file and what is wrong.
  // Both readers decode through capture/png_reader.h (cv::imread's pixels, faster).
  bool ReadDepth(int position, cv::Mat* depth, std::string* error) const;
  // Reads the colour frame at `position`: three 8-bit channels of the same
  // size, decoded into *color's own pixels when it already has that size and
  // type (the review video hands in its colour pane).
  bool ReadColor(int position, cv::Mat* color, std::string* error) const;

 private:
  std::string dir_;
  std::vector<int> numbers_;
  std::vector<FrameGap> gaps_;
  StrVec depth_paths_;
  StrVec color_paths_;
};

// "frames 129-131" or "frame 130": how messages name a gap.
std::string DescribeGap(const FrameGap& gap);

// A stored background, the depth of the empty cage (`track --background`, the
// copy kept for resuming): a kFrameRows x kFrameCols CV_16UC1 image. False
// with *error naming the file and what it holds otherwise.
bool ReadBackgroundImage(const std::string& path, cv::Mat* image, std::string* error);

// Splits a file-name pattern such as "depth_%05d.png" into the fixed text
// before the conversion and the text after it. False if there is no single
// integer conversion, or its width exceeds 9 digits.
bool SplitFnamePattern(const std::string& pattern, std::string* head, std::string* tail);

// The frame number of `fname` if it is `head` + decimal digits + `tail`, else -1.
int FrameNumberOf(const std::string& fname, const std::string& head, const std::string& tail);

}  // namespace Tracking

#endif  // MOUSE_POSE_TRACKING_RECORDING_H_
