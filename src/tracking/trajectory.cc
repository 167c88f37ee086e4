/*
 * Collects joint 0 of tracked frames and paints the collected path as one picture. Add filters and
 * stores points in call order, and Draw joins neighbours in that order, so frames have to be added
 * in time order. Draw leaves the points unchanged and paints in layers, each over the last: floor,
 * path, arrows, end dots, legend.
 */
#include "tracking/trajectory.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "tracking/recording.h"
#include "util/utility.h"

namespace Tracking {

namespace {

constexpr int kLegendHeight = 44;
constexpr int kArrowCount = 24;     // about this many heading arrows over the whole path
constexpr float kArrowLength = 28;  // pixels
// Two points further apart than this (pixels) are not joined: the mouse was
// lost in between or jumped.
constexpr float kMaxStep = 60;

// Position of a joint number in the top-view list, which is how TrackedFrame::joints is indexed;
// -1 if it is not in the list.
int TopIndexOf(int joint) {
  const int* top = GetTopJoints();
  for (int i = 0; i < kTopJointNum; ++i) {
    if (top[i] == joint) return i;
  }
  return -1;
}

cv::Mat FloorPicture(const cv::Mat& floor) {
  cv::Mat grey(kFrameRows, kFrameCols, CV_8UC1, cv::Scalar(70));
  // Anything but a full-size 16-bit floor leaves the plain grey of 70. The scale gives 40 at depth
  // 900 and 150 at 600; results outside 0..255 saturate.
  if (!floor.empty() && floor.type() == CV_16UC1 && floor.size() == grey.size()) {
    // The cage's depth range mapped to a dim grey scale: nearer (walls) is lighter.
    floor.convertTo(grey, CV_8UC1, -110.0 / 300.0, 40 + 110.0 * 900 / 300.0);
  }
  cv::Mat picture;
  cv::cvtColor(grey, picture, cv::COLOR_GRAY2BGR);
  return picture;
}

// Colour of time t in 0..1 on the viridis scale.
cv::Scalar TimeColor(const cv::Mat& lut, double t) {
  int i = std::clamp(static_cast<int>(t * 255.0 + 0.5), 0, 255);
  cv::Vec3b c = lut.at<cv::Vec3b>(0, i);
  return cv::Scalar(c[0], c[1], c[2]);
}

}  // namespace

void Trajectory::Add(const TrackedFrame& frame) {
  static const int body = TopIndexOf(0);
  static const int head = TopIndexOf(kHeadingJoint);
  if (!frame.has_mouse || !frame.joints[body].found) return;
  TrajectoryPoint p;
  p.frame = frame.frame;
  p.body = frame.joints[body].pixel;
  p.has_heading = frame.joints[head].found;
  // Copied even if the head was not found; has_heading has to be checked before it is used.
  p.head = frame.joints[head].pixel;
  points_.push_back(p);
}

cv::Mat Trajectory::Draw(const cv::Mat& floor, int first_frame, int last_frame) const {
  cv::Mat picture(kFrameRows + kLegendHeight, kFrameCols, CV_8UC3, cv::Scalar(255, 255, 255));
  FloorPicture(floor).copyTo(picture(cv::Rect(0, 0, kFrameCols, kFrameRows)));

  cv::Mat ramp(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) ramp.at<uchar>(0, i) = static_cast<uchar>(i);
  cv::Mat lut;
  cv::applyColorMap(ramp, lut, cv::COLORMAP_VIRIDIS);
  // At least 1, so a single-frame range does not divide by zero; being a double, it also keeps
  // time_of from integer division.
  const double span = std::max(1, last_frame - first_frame);
  auto time_of = [&](int frame) { return (frame - first_frame) / span; };

  for (size_t i = 1; i < points_.size(); ++i) {
    const TrajectoryPoint& a = points_[i - 1];
    const TrajectoryPoint& b = points_[i];
    // Only distance breaks the path: frames without a mouse store no point, so neighbours here may
    // be many frames apart and still be joined.
    if (cv::norm(b.body - a.body) > kMaxStep) continue;
    cv::line(picture, a.body, b.body, TimeColor(lut, time_of(b.frame)), 2, cv::LINE_AA);
  }
  // 240 points give a step of 10 and 24 arrows; below 48 points the step is 1.
  const size_t every = std::max<size_t>(1, points_.size() / kArrowCount);
  for (size_t i = 0; i < points_.size(); i += every) {
    const TrajectoryPoint& p = points_[i];
    if (!p.has_heading) continue;
    cv::Point2f dir = p.head - p.body;
    float len = std::hypot(dir.x, dir.y);
    if (len < 1e-3f) continue;
    cv::Point2f tip = p.body + dir * (kArrowLength / len);
    // The wider black arrow goes first and stays visible as an outline around the coloured one.
    cv::arrowedLine(picture, p.body, tip, cv::Scalar(0, 0, 0), 4, cv::LINE_AA, 0, 0.35);
    cv::arrowedLine(picture, p.body, tip, TimeColor(lut, time_of(p.frame)), 2, cv::LINE_AA, 0, 0.35);
  }
  if (!points_.empty()) {
    cv::circle(picture, points_.front().body, 5, TimeColor(lut, 0.0), -1, cv::LINE_AA);
    cv::circle(picture, points_.back().body, 5, TimeColor(lut, 1.0), -1, cv::LINE_AA);
  }

  // Time scale: the colour ramp between the first and last frame numbers.
  const int bar_x = 110, bar_w = kFrameCols - 2 * bar_x, bar_y = kFrameRows + 12, bar_h = 14;
  cv::Mat bar;
  cv::resize(lut, bar, cv::Size(bar_w, bar_h), 0, 0, cv::INTER_LINEAR);
  bar.copyTo(picture(cv::Rect(bar_x, bar_y, bar_w, bar_h)));
  const cv::Scalar black(0, 0, 0);
  cv::putText(picture, Utility::AddToStr("frame %d", first_frame), cv::Point(8, bar_y + 12),
              cv::FONT_HERSHEY_SIMPLEX, 0.45, black, 1, cv::LINE_AA);
  cv::putText(picture, Utility::AddToStr("frame %d", last_frame), cv::Point(bar_x + bar_w + 8, bar_y + 12),
              cv::FONT_HERSHEY_SIMPLEX, 0.45, black, 1, cv::LINE_AA);
  cv::putText(picture, "path of joint 0, arrows: heading", cv::Point(8, 20), cv::FONT_HERSHEY_SIMPLEX, 0.5,
              cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
  return picture;
}

}  // namespace Tracking
