// The window's panes and the pose views of Snagger.
#include <opencv2/highgui.hpp>

#include "apps/live/snagger.h"

// Recomposes one pane of the shared canvas, then shows the whole window; the other panes keep what
// they last held.
void Snagger::ShowMat(ImgType img, const cv::Mat* image) {
  FrameCanvas::ComposePane(&canvas, img, *image, GetStatus());
  cv::imshow(window_name, canvas);
}

void Snagger::WriteText(ImgType img, Location loc, const std::string& text) {
  FrameCanvas::WriteText(&canvas, img, loc, text);
}

cv::Point Snagger::GetOrigin(ImgType img) const { return FrameCanvas::GetOrigin(img); }

void Snagger::RenderPose(View view) {
  // Both views share pose_canvas, so ShowMat has to put this one in its pane before the next is
  // drawn.
  const ImgType pane = PoseView::Draw(&pose_canvas, view, joints, points);
  ShowMat(pane, &pose_canvas);
}

float Snagger::GetMouseAngle() const { return PoseView::GetMouseAngle(joints); }

cv::Point Snagger::Make2DPoint(const Ogre::Vector3& position, View view) const {
  return PoseView::Make2DPoint(position, view);
}
