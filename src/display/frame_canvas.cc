/*
 * Tiles four panes into one picture and writes their texts. ComposeFrameView drives the work: it
 * prepares the colour and depth images, hands each to ComposePane, then has PoseView draw the two
 * pose views one after the other on a shared scratch surface. ComposePane finds its place through
 * GetOrigin and layers image, texts and border in that order. Nothing is kept between calls, so
 * whatever a call does not repaint stays on the caller's canvas.
 */
#include "display/frame_canvas.h"

#include <opencv2/imgproc.hpp>

#include "display/color.h"
#include "display/depth_display.h"
#include "display/pose_view.h"
#include "localization/localizer.h"

namespace {

constexpr int kFontFace = cv::FONT_HERSHEY_DUPLEX;
constexpr double kFontScale = 1.0;
constexpr int kFontThickness = 1;

}  // namespace

cv::Mat FrameCanvas::MakeCanvas() {
  return cv::Mat(kCanvasHeight, kCanvasWidth, CV_8UC3, GetCvColor(Black));
}

cv::Point FrameCanvas::GetOrigin(ImgType img) {
  switch (img) {
    case ColorImg: return cv::Point(0, 0);
    case DepthImg: return cv::Point(kPaneWidth, 0);
    case SideImg: return cv::Point(0, kPaneHeight);
    case TopImg: return cv::Point(kPaneWidth, kPaneHeight);
  }
  return cv::Point(0, 0);
}

std::string FrameCanvas::GetLabel(ImgType img) {
  switch (img) {
    case ColorImg: return "Color";
    case DepthImg: return "Depth";
    case SideImg: return "Side view";
    case TopImg: return "Top view";
  }
  return std::string();
}

std::string FrameCanvas::GetStatusLine(const Status& status) {
  // The count is inclusive: the status turns ready as soon as frame_count equals
  // kBackgroundLearnFrames.
  const bool ready = status.frame_count >= kBackgroundLearnFrames;
  if (status.source_mode == CameraSource) {
    return ready ? "Ready. Please insert mouse." : "Please wait. Scanning empty cage.";
  }
  return ready ? "Ready. Press any key." : "Please wait.";
}

void FrameCanvas::WriteText(cv::Mat* canvas, ImgType img, Location loc, const std::string& text) {
  int baseline = 0;
  const cv::Size size = cv::getTextSize(text, kFontFace, kFontScale, kFontThickness, &baseline);
  const cv::Point origin = GetOrigin(img);
  // Half the measured width is taken off the pane's centre column, since putText starts at the
  // text's left end.
  const int x = origin.x + kPaneWidth / 2 - size.width / 2;
  // putText takes the baseline row. Adding the text height puts the top line about 10 pixels below
  // the pane's edge, while 470 leaves 10 rows under the bottom baseline for descenders.
  const int y = loc == LocTop ? origin.y + size.height + 10 : origin.y + 470;
  cv::putText(*canvas, text, cv::Point(x, y), kFontFace, kFontScale, GetCvColor(Red),
              kFontThickness, 8);
}

void FrameCanvas::ComposePane(cv::Mat* canvas, ImgType img, const cv::Mat& image,
                              const Status& status) {
  const cv::Rect pane(GetOrigin(img), cv::Size(kPaneWidth, kPaneHeight));
  // copyTo into a region of another size or type reallocates the region's
  // header instead of writing the canvas: the pane keeps its content.
  cv::Mat region = (*canvas)(pane);
  image.copyTo(region);

  const std::string label = GetLabel(img);
  if (!label.empty()) WriteText(canvas, img, LocTop, label);
  if (img == ColorImg) WriteText(canvas, img, LocBottom, GetStatusLine(status));
  if (img == DepthImg && status.source_mode == CameraSource) {
    WriteText(canvas, img, LocBottom, std::to_string(status.fps) + " FPS");
  }
  // Drawn last so that the image cannot cover it. The thick line straddles the outline, so it also
  // blackens the rim of adjoining panes.
  cv::rectangle(*canvas, pane, GetCvColor(Black), 4, 8, 0);
}

void DrawMouseBox(cv::Mat* image, const cv::Rect& box) {
  cv::rectangle(*image, box, GetCvColor(Red), 2, 8, 0);
}

void ComposeFrameView(cv::Mat* canvas, cv::Mat* pose_canvas, const cv::Mat& color_image,
                      const cv::Mat& depth_image, const cv::Rect* box,
                      const std::vector<Ogre::Vector3>* joints,
                      const std::vector<Ogre::Vector3>* points, const FrameCanvas::Status& status) {
  // A plain cv::Mat assignment would share pixels, and the box would then appear in the caller's
  // frame.
  cv::Mat color = color_image.clone();
  cv::Mat display = Utility::ModDepthForDisplay(depth_image, 500, 1500);
  if (box != nullptr) {
    DrawMouseBox(&color, *box);
    DrawMouseBox(&display, *box);
  }
  FrameCanvas::ComposePane(canvas, FrameCanvas::ColorImg, color, status);
  FrameCanvas::ComposePane(canvas, FrameCanvas::DepthImg, display, status);
  // Without joints there is no heading to project by, so points are ignored as well, even when
  // given.
  if (joints == nullptr) return;
  // Gives the reference below something to bind to when points is null; Draw then shows bones and
  // discs alone.
  static const std::vector<Ogre::Vector3> kNoPoints;
  const std::vector<Ogre::Vector3>& cloud = points != nullptr ? *points : kNoPoints;
  // Both views use pose_canvas, and Draw clears it first, so each view must be copied to the
  // canvas before the next one is drawn. Afterwards pose_canvas holds the side view.
  for (PoseView::View view : {PoseView::TopView, PoseView::SideView}) {
    const FrameCanvas::ImgType pane = PoseView::Draw(pose_canvas, view, *joints, cloud);
    FrameCanvas::ComposePane(canvas, pane, *pose_canvas, status);
  }
}
