// A recording on disk: a directory of numbered depth (and colour) image files
// named like the live program's captures. Listing checks the numbering up
// front; reading a frame checks its size and type. Errors are returned as text
// naming the recording and the file, so a batch can go on with the next one.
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

class Recording {
 public:
  // Lists `dir`. Depth files are named by `depth_fname_fmt` (a printf pattern
  // with one integer conversion, e.g. "depth_%05d.png"); colour files by
  // `color_fname_fmt`. On failure returns false and sets *error: a missing
  // directory, no depth file, or a gap in the numbering (frames must run
  // 0, 1, 2, ... without a hole).
  bool Open(const std::string& dir, const std::string& depth_fname_fmt,
            const std::string& color_fname_fmt, std::string* error);

  const std::string& dir() const { return dir_; }
  int frame_count() const { return static_cast<int>(depth_paths_.size()); }
  const std::string& depth_path(int frame) const { return depth_paths_.at(frame); }
  // Empty when the colour file of that number does not exist.
  const std::string& color_path(int frame) const { return color_paths_.at(frame); }

  // Reads depth frame `frame`: a 16-bit single-channel kFrameRows x kFrameCols
  // image, else false with *error naming the file and what is wrong.
  bool ReadDepth(int frame, cv::Mat* depth, std::string* error) const;
  // Reads colour frame `frame`: three 8-bit channels of the same size.
  bool ReadColor(int frame, cv::Mat* color, std::string* error) const;

 private:
  std::string dir_;
  StrVec depth_paths_;
  StrVec color_paths_;
};

// cv::imread with these flags; an empty image for a file that cannot be
// decoded, whether the decoder says so or throws.
cv::Mat ReadImage(const std::string& path, int flags);

// Splits a file-name pattern such as "depth_%05d.png" into the fixed text
// before the conversion and the text after it. False if there is no single
// integer conversion.
bool SplitFnamePattern(const std::string& pattern, std::string* head, std::string* tail);

// The frame number of `fname` if it is `head` + decimal digits + `tail`, else -1.
int FrameNumberOf(const std::string& fname, const std::string& head, const std::string& tail);

}  // namespace Tracking

#endif  // MOUSE_POSE_TRACKING_RECORDING_H_
