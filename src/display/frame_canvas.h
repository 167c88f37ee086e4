// The live window's picture without the window: a 960 x 1280 canvas tiled by
// four 480 x 640 panes (colour, depth, side view, top view), each with its
// label, the colour pane's status line and, from the camera, the frame rate.
// Everything here draws into plain images, so a headless run can compose the
// same picture and write it to a file.
#ifndef MOUSE_POSE_DISPLAY_FRAME_CANVAS_H_
#define MOUSE_POSE_DISPLAY_FRAME_CANVAS_H_

#include <string>
#include <vector>

#include <OgrePrerequisites.h>
#include <OgreVector.h>
#include <opencv2/core.hpp>

// Where the frames come from.
enum SourceMode { CameraSource = 0, DiskSource = 1 };

class FrameCanvas {
 public:
  // Which pane an image goes to.
  enum ImgType { ColorImg = 0, DepthImg = 1, SideImg = 2, TopImg = 3 };
  // The line of a pane that a text goes to.
  enum Location { LocTop = 0, LocBottom = 1 };

  static constexpr int kPaneWidth = 640;
  static constexpr int kPaneHeight = 480;
  static constexpr int kCanvasWidth = 2 * kPaneWidth;
  static constexpr int kCanvasHeight = 2 * kPaneHeight;

  // What the status and frame-rate lines depend on.
  struct Status {
    int frame_count = 0;  // completed captures
    SourceMode source_mode = DiskSource;
    int fps = 0;  // shown with CameraSource only
  };

  // A black canvas of the window's size.
  static cv::Mat MakeCanvas();

  // Top-left corner of the pane on the canvas; (0, 0) for an unknown pane.
  static cv::Point GetOrigin(ImgType img);
  // "Color", "Depth", "Side view", "Top view"; empty for an unknown pane.
  static std::string GetLabel(ImgType img);
  // The colour pane's bottom line.
  static std::string GetStatusLine(const Status& status);

  // Writes text centred in the pane, in the top or the bottom line, in red.
  static void WriteText(cv::Mat* canvas, ImgType img, Location loc, const std::string& text);

  // Copies image (480 x 640, CV_8UC3; anything else leaves the pane as it was)
  // into its pane, writes the pane's texts and draws the pane's black border.
  static void ComposePane(cv::Mat* canvas, ImgType img, const cv::Mat& image, const Status& status);
};

// Draws the mouse's box in red (thickness 2) into image; an empty box draws
// nothing.
void DrawMouseBox(cv::Mat* image, const cv::Rect& box);

// The whole window picture of one frame, for headless use: the colour pane
// (with the box), the depth pane (colour-mapped 500 to 1500 mm, with the box)
// and, when joints are given, both pose views drawn on pose_canvas. A null
// box draws none. With null joints the two pose panes keep what canvas held.
// color_image is left unchanged (the box goes into a copy).
void ComposeFrameView(cv::Mat* canvas, cv::Mat* pose_canvas, const cv::Mat& color_image,
                      const cv::Mat& depth_image, const cv::Rect* box,
                      const std::vector<Ogre::Vector3>* joints,
                      const std::vector<Ogre::Vector3>* points, const FrameCanvas::Status& status);

#endif  // MOUSE_POSE_DISPLAY_FRAME_CANVAS_H_
