/*
 * Composes one overlay picture by handing the frame's images, box and pose to ComposeFrameView,
 * with a status that marks the source as disk.
 */
#include "tracking/overlay.h"

#include "display/frame_canvas.h"

namespace Tracking {

cv::Mat ComposeOverlay(const cv::Mat& color, const cv::Mat& depth, const cv::Rect& box,
                       const std::vector<Ogre::Vector3>& joints, const std::vector<Ogre::Vector3>& points,
                       int frame) {
  cv::Mat canvas = FrameCanvas::MakeCanvas();
  cv::Mat pose_canvas(FrameCanvas::kPaneHeight, FrameCanvas::kPaneWidth, CV_8UC3);
  FrameCanvas::Status status;
  status.frame_count = frame + 1;  // the live program counts completed captures
  status.source_mode = DiskSource;
  // A box without area goes in as a null pointer, so no rectangle is passed.
  ComposeFrameView(&canvas, &pose_canvas, color, depth, box.area() > 0 ? &box : nullptr, &joints, &points,
                   status);
  return canvas;
}

}  // namespace Tracking
