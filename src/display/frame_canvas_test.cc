/*
 * Checks the composed picture by reading pixels back, without opening a window. Texts are verified
 * in two ways: against an expected canvas drawn directly with OpenCV, and by counting red pixels
 * in bands where a label or status line should or should not be. The fixtures use background
 * colours that differ from the drawing colours being looked for, so a count reflects only what the
 * code drew. The last two tests run a whole frame, with and without box and pose.
 */
#include "display/frame_canvas.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "display/color.h"
#include "display/depth_display.h"

namespace {

using FC = FrameCanvas;

const FC::ImgType kPanes[] = {FC::ColorImg, FC::DepthImg, FC::SideImg, FC::TopImg};

// Using the same scalar as lower and upper bound makes inRange match that exact colour only. The
// area must lie inside the image.
int CountColor(const cv::Mat& image, const cv::Rect& area, Color color) {
  cv::Mat match;
  const cv::Scalar s = GetCvColor(color);
  cv::inRange(image(area), s, s, match);
  return cv::countNonZero(match);
}

// The size is written out rather than taken from the class constants, so a change to those would
// show up in the tests.
cv::Rect PaneRect(FC::ImgType img) { return cv::Rect(FC::GetOrigin(img), cv::Size(640, 480)); }

}  // namespace

TEST(FrameCanvasTest, PaneOriginsAndLabels) {
  // The pane is an int so that 4 and -1 can stand for unknown panes, which fall back to the origin
  // and an empty label.
  const struct {
    int img;
    cv::Point origin;
    const char* label;
  } kCases[] = {{FC::ColorImg, {0, 0}, "Color"},     {FC::DepthImg, {640, 0}, "Depth"},
                {FC::SideImg, {0, 480}, "Side view"}, {FC::TopImg, {640, 480}, "Top view"},
                {4, {0, 0}, ""},                       {-1, {0, 0}, ""}};
  for (const auto& c : kCases) {
    EXPECT_EQ(FC::GetOrigin(static_cast<FC::ImgType>(c.img)), c.origin) << c.img;
    EXPECT_EQ(FC::GetLabel(static_cast<FC::ImgType>(c.img)), c.label) << c.img;
  }
}

TEST(FrameCanvasTest, StatusLineFollowsCountAndSource) {
  // Counts 98 and 99 sit on either side of the switch to ready, for both sources.
  const struct {
    int frame_count;
    SourceMode mode;
    const char* line;
  } kCases[] = {{0, DiskSource, "Please wait."},
                {98, DiskSource, "Please wait."},
                {99, DiskSource, "Ready. Press any key."},
                {500, DiskSource, "Ready. Press any key."},
                {98, CameraSource, "Please wait. Scanning empty cage."},
                {99, CameraSource, "Ready. Please insert mouse."}};
  for (const auto& c : kCases) {
    FC::Status status;
    status.frame_count = c.frame_count;
    status.source_mode = c.mode;
    EXPECT_EQ(FC::GetStatusLine(status), c.line) << c.frame_count << " " << c.mode;
  }
}

TEST(FrameCanvasTest, TextIsCentredAtTheTopOrBottomLine) {
  for (FC::ImgType img : kPanes) {
    for (FC::Location loc : {FC::LocTop, FC::LocBottom}) {
      // The letter y reaches below the baseline, which makes the lower bound checked further down
      // meaningful.
      const std::string text = "Ready. Press any key.";
      cv::Mat canvas = FC::MakeCanvas();
      FC::WriteText(&canvas, img, loc, text);

      int baseline = 0;
      const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_DUPLEX, 1.0, 1, &baseline);
      const cv::Point origin = FC::GetOrigin(img);
      // Repeats the placement rule with literal numbers: 320 is half a pane's width, and 470 is
      // the baseline of the bottom line.
      const cv::Point at(origin.x + 320 - size.width / 2,
                         loc == FC::LocTop ? origin.y + size.height + 10 : origin.y + 470);
      cv::Mat expected = FC::MakeCanvas();
      cv::putText(expected, text, at, cv::FONT_HERSHEY_DUPLEX, 1.0, cv::Scalar(0, 0, 255), 1, 8);
      EXPECT_EQ(cv::norm(canvas, expected, cv::NORM_INF), 0) << img << " " << loc;

      // The red pixels lie inside the pane, centred within a few pixels.
      cv::Mat red;
      // The canvas is otherwise black, so any pixel with red above 0 and no blue or green belongs
      // to the text.
      cv::inRange(canvas, cv::Scalar(0, 0, 1), cv::Scalar(0, 0, 255), red);
      const cv::Rect drawn = cv::boundingRect(red);
      // The intersection equals the drawn rectangle only if that rectangle lies entirely within
      // the pane.
      EXPECT_TRUE((PaneRect(img) & drawn) == drawn);
      // The measured width need not match the inked pixels exactly, hence the tolerance of 3.
      EXPECT_NEAR(drawn.x + drawn.width / 2.0, origin.x + 320, 3);
      if (loc == FC::LocBottom) {
        EXPECT_LE(drawn.y + drawn.height, origin.y + 480);
      } else {
        // The glyph tops should start near row 10; the bound of 8 leaves two rows of slack.
        EXPECT_GE(drawn.y, origin.y + 8);
      }
    }
  }
}

TEST(FrameCanvasTest, ComposePaneCopiesLabelsAndFramesThePane) {
  cv::Mat canvas = FC::MakeCanvas();
  FC::Status status;
  status.frame_count = 120;
  const cv::Mat image(480, 640, CV_8UC3, cv::Scalar(10, 200, 30));
  // All four panes are composed before any is checked, because a pane's border reaches over its
  // neighbours and a later pane could damage an earlier one.
  for (FC::ImgType img : kPanes) FC::ComposePane(&canvas, img, image, status);

  for (FC::ImgType img : kPanes) {
    const cv::Rect pane = PaneRect(img);
    // Inside: the image.
    EXPECT_EQ(canvas.at<cv::Vec3b>(pane.y + 240, pane.x + 100), cv::Vec3b(10, 200, 30));
    // Border: the outermost two pixels are black all round.
    EXPECT_EQ(CountColor(canvas, cv::Rect(pane.x, pane.y, 2, 480), Black), 2 * 480) << img;
    // Rows 478 and 479 are the last two of the 480 in the pane.
    EXPECT_EQ(CountColor(canvas, cv::Rect(pane.x, pane.y + 478, 640, 2), Black), 2 * 640) << img;
    // A label in the top band.
    EXPECT_GT(CountColor(canvas, cv::Rect(pane.x + 200, pane.y + 5, 240, 35), Red), 20) << img;
  }
  // Status line only in the colour pane, no frame rate from disk.
  const cv::Rect bottom_band(200, 445, 240, 30);
  // The status line has its baseline at row 470, inside this band of rows 445 to 474. With 120
  // frames from disk it is the ready text.
  EXPECT_GT(CountColor(canvas, bottom_band, Red), 50);
  for (FC::ImgType img : {FC::DepthImg, FC::SideImg, FC::TopImg}) {
    // Adding a point to a cv::Rect moves it, so the same band is checked within each of the other
    // panes.
    EXPECT_EQ(CountColor(canvas, bottom_band + FC::GetOrigin(img), Red), 0) << img;
  }
}

TEST(FrameCanvasTest, CameraDepthPaneShowsTheFrameRate) {
  FC::Status status;
  status.source_mode = CameraSource;
  status.fps = 30;
  // A black image matches the empty canvas, so the expected picture needs only the two texts and
  // the border.
  const cv::Mat image(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  cv::Mat canvas = FC::MakeCanvas();
  FC::ComposePane(&canvas, FC::DepthImg, image, status);
  cv::Mat expected = FC::MakeCanvas();
  FC::WriteText(&expected, FC::DepthImg, FC::LocTop, "Depth");
  FC::WriteText(&expected, FC::DepthImg, FC::LocBottom, "30 FPS");
  cv::rectangle(expected, PaneRect(FC::DepthImg), cv::Scalar(0, 0, 0), 4);
  EXPECT_EQ(cv::norm(canvas, expected, cv::NORM_INF), 0);
}

TEST(FrameCanvasTest, ImageOfAnotherSizeLeavesThePaneButDrawsTexts) {
  cv::Mat canvas = FC::MakeCanvas();
  // Grey 7 differs from the images, the border and the text, so an untouched pixel can be told
  // from a painted one.
  canvas.setTo(cv::Scalar(7, 7, 7));
  FC::Status status;
  // One image has the wrong size, one the wrong type and one is empty; in each case copyTo gives
  // up the region's header and the canvas pixels stay.
  const cv::Mat kWrong[] = {cv::Mat(240, 320, CV_8UC3, cv::Scalar(200, 200, 200)),
                            cv::Mat(480, 640, CV_8UC1, cv::Scalar(200)), cv::Mat()};
  for (const cv::Mat& image : kWrong) {
    FC::ComposePane(&canvas, FC::ColorImg, image, status);
    EXPECT_EQ(canvas.at<cv::Vec3b>(240, 100), cv::Vec3b(7, 7, 7));
    EXPECT_EQ(canvas.at<cv::Vec3b>(10, 10), cv::Vec3b(7, 7, 7));
    // The corner belongs to the border, which is drawn even though the image was not copied.
    EXPECT_EQ(canvas.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
    EXPECT_GT(CountColor(canvas, cv::Rect(200, 5, 240, 35), Red), 20);
  }
}

TEST(ComposeFrameViewTest, DrawsBoxesAndBothPoseViews) {
  cv::Mat canvas = FC::MakeCanvas();
  cv::Mat pose_canvas(480, 640, CV_8UC3);
  const cv::Mat color(480, 640, CV_8UC3, cv::Scalar(60, 60, 60));
  const cv::Mat depth(480, 640, CV_16UC1, cv::Scalar(800));
  const cv::Rect box(100, 150, 80, 40);
  // Joint 25 is read for the heading, so 26 entries are the minimum.
  std::vector<Ogre::Vector3> joints(26, Ogre::Vector3(0, 0, 0));
  // The heading lies along +x, so the side view needs no turn and both pose panes show the same
  // columns.
  joints[25] = Ogre::Vector3(30, 0, 0);
  const std::vector<Ogre::Vector3> points = {Ogre::Vector3(-20, 0, 0)};
  FC::Status status;
  status.frame_count = 100;

  ComposeFrameView(&canvas, &pose_canvas, color, depth, &box, &joints, &points, status);

  EXPECT_EQ(color.at<cv::Vec3b>(150, 100), cv::Vec3b(60, 60, 60)) << "input left alone";
  for (FC::ImgType img : {FC::ColorImg, FC::DepthImg}) {
    const cv::Point o = FC::GetOrigin(img);
    // The box spans columns 100 to 179 and rows 150 to 189. This pixel is on its top edge, the
    // next on its right edge, and the third inside, where the image must show through.
    EXPECT_EQ(canvas.at<cv::Vec3b>(o.y + 150, o.x + 140), cv::Vec3b(0, 0, 255)) << img;
    EXPECT_EQ(canvas.at<cv::Vec3b>(o.y + 170, o.x + 179), cv::Vec3b(0, 0, 255)) << img;
    EXPECT_NE(canvas.at<cv::Vec3b>(o.y + 170, o.x + 140), cv::Vec3b(0, 0, 255)) << img;
  }
  const cv::Mat depth_shown = Utility::ModDepthForDisplay(depth, 500, 1500);
  // Pixel (300, 300) is clear of box, texts and border, so the pane must show the colour-mapped
  // depth unchanged.
  EXPECT_EQ(canvas.at<cv::Vec3b>(300, 640 + 300), depth_shown.at<cv::Vec3b>(300, 300));
  for (FC::ImgType img : {FC::SideImg, FC::TopImg}) {
    const cv::Point o = FC::GetOrigin(img);
    // The remaining joints all sit at zero, so their discs pile up in the pane's centre.
    EXPECT_EQ(canvas.at<cv::Vec3b>(o.y + 240, o.x + 320), cv::Vec3b(255, 0, 0)) << img;
    // 30 mm at 3.5 pixels per mm is 105, and 320 - 105 = 215.
    EXPECT_EQ(canvas.at<cv::Vec3b>(o.y + 240, o.x + 215), cv::Vec3b(255, 0, 0)) << img;
    // The point at x = -20 lands 70 pixels right of the centre, away from bones and discs.
    EXPECT_EQ(canvas.at<cv::Vec3b>(o.y + 240, o.x + 390), cv::Vec3b(150, 150, 150)) << img;
    EXPECT_EQ(canvas.at<cv::Vec3b>(o.y + 100, o.x + 100), cv::Vec3b(255, 255, 255)) << img;
  }
}

TEST(ComposeFrameViewTest, WithoutBoxOrPoseLeavesThoseOut) {
  cv::Mat canvas = FC::MakeCanvas();
  cv::Mat pose_canvas(480, 640, CV_8UC3);
  const cv::Mat color(480, 640, CV_8UC3, cv::Scalar(60, 60, 60));
  const cv::Mat depth(480, 640, CV_16UC1, cv::Scalar(800));
  ComposeFrameView(&canvas, &pose_canvas, color, depth, nullptr, nullptr, nullptr, FC::Status());
  // Rows 50 to 429 lie between the top labels and the bottom lines of the upper panes, so red here
  // could only come from a box.
  EXPECT_EQ(CountColor(canvas, cv::Rect(0, 50, 1280, 380), Red), 0);
  // countNonZero accepts one channel only, hence the reshape. The lower half must still be the
  // black of MakeCanvas, without even a label.
  EXPECT_EQ(cv::countNonZero(canvas(cv::Rect(0, 480, 1280, 480)).reshape(1)), 0);
}
