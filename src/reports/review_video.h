// The review video of a tracked recording (overlay.mp4, or overlay.avi when
// the MPEG-4 encoder is missing): per tracked frame the colour image and the
// depth image side by side, each with the estimated skeleton drawn on it
// (joints coloured by likelihood, red 0 to green 1, the head end ringed), and
// the frame number and time in the top left corner. The depth pane shows the
// height above the empty cage's floor (the background), so the mouse stands
// out from the floor whatever the floor's distance.
//
// ReviewVideo encodes on a thread of its own: Write hands the frame over and
// returns at once unless kQueueFrames frames are already waiting, so the
// tracking workers are not held up by the encoder. MPEG-4 goes through
// FFmpeg's libraries (mpeg4_file.h), MJPG through OpenCV's writer.
#ifndef MOUSE_POSE_REPORTS_REVIEW_VIDEO_H_
#define MOUSE_POSE_REPORTS_REVIEW_VIDEO_H_

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "tracking/tracked_frame.h"

namespace Reports {

// Size of a review frame: two 640 x 480 panes side by side.
constexpr int kReviewWidth = 1280, kReviewHeight = 480;

// color: BGR image; depth and background: CV_16UC1 mm (background may be
// empty: the depth pane then maps 500..1500 mm); row: the frame's estimate.
cv::Mat ComposeReviewFrame(const cv::Mat& color, const cv::Mat& depth, const cv::Mat& background,
                           const Tracking::TrackedFrame& row);

// ComposeReviewFrame in the steps tracking runs apart: workers fill the panes
// in any order, the estimate is drawn once the frame's row is final.
// A review frame whose pixels are not yet set.
cv::Mat NewReviewFrame();
// The left pane of `frame` (a view), where the colour image goes.
cv::Mat ColourPane(const cv::Mat& frame);
// The colour image into the left pane (not copied when `color` already is
// that pane's pixels; black when it is missing or of another size) and the
// height picture into the right one.
void FillReviewPanes(const cv::Mat& color, const cv::Mat& depth, const cv::Mat& background, cv::Mat* frame);
// The estimate on both panes, and the frame number and time in the corner.
void DrawEstimate(const Tracking::TrackedFrame& row, cv::Mat* frame);

// The height above the background (0..kHeightRange mm) as a colour map; the
// floor dark, pixels without depth black. The plain form, step by step.
cv::Mat HeightPicture(const cv::Mat& depth, const cv::Mat& background);

// The same picture drawn into `pane` (depth's size, CV_8UC3) in one pass
// through a table of HeightPicture's colours: it runs for every frame of a
// video. Without a background of depth's size it falls back to HeightPicture.
void DrawHeightPicture(const cv::Mat& depth, const cv::Mat& background, cv::Mat* pane);

class ReviewVideo {
 public:
  static constexpr int kQueueFrames = 16;

  ReviewVideo();
  ~ReviewVideo();
  ReviewVideo(const ReviewVideo&) = delete;
  ReviewVideo& operator=(const ReviewVideo&) = delete;

  // Creates dir/overlay.mp4 (MPEG-4 part 2 by FFmpeg's encoder named
  // `mpeg4_encoder`), or dir/overlay.avi (MJPG) if MPEG-4 cannot be written.
  // False with *error naming the file when neither can.
  bool Open(const std::string& dir, double fps, std::string* error, const char* mpeg4_encoder = "mpeg4");
  bool is_open() const;
  // Queues one kReviewWidth x kReviewHeight BGR frame.
  void Write(const cv::Mat& frame);
  // Waits for the queued frames and closes the file. False with *error
  // naming the file when a frame or the file's end could not be written (a
  // cut MPEG-4 file is removed).
  bool Close(std::string* error);
  // The file written ("" before Open).
  const std::string& path() const { return path_; }
  const std::string& codec() const { return codec_; }

 private:
  class Encoder;
  std::unique_ptr<Encoder> encoder_;
  std::string path_, codec_;
};

}  // namespace Reports

#endif  // MOUSE_POSE_REPORTS_REVIEW_VIDEO_H_
