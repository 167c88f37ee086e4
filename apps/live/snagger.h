// Snagger: the live program's one application object. It owns the frame source
// (a recorded capture directory or the depth camera), the background model and
// mouse extraction, the pose estimator and the window with its four panes, and
// runs the frame loop: learn or load the empty cage, then track the mouse and
// draw its pose. The loop never returns; the process ends by exit.
#ifndef MOUSE_POSE_APPS_LIVE_SNAGGER_H_
#define MOUSE_POSE_APPS_LIVE_SNAGGER_H_

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <OgrePrerequisites.h>
#include <OgreVector.h>
#include <opencv2/core.hpp>

#include "display/frame_canvas.h"
#include "display/pose_view.h"
#include "estimation/poser.h"
#include "localization/localizer.h"
#include "util/utility.h"

namespace openni {
class Device;
class VideoStream;
class VideoFrameRef;
}  // namespace openni

class Snagger {
 public:
  using ImgType = FrameCanvas::ImgType;
  static constexpr ImgType ColorImg = FrameCanvas::ColorImg;
  static constexpr ImgType DepthImg = FrameCanvas::DepthImg;
  static constexpr ImgType SideImg = FrameCanvas::SideImg;
  static constexpr ImgType TopImg = FrameCanvas::TopImg;

  using Location = FrameCanvas::Location;
  static constexpr Location LocTop = FrameCanvas::LocTop;
  static constexpr Location LocBottom = FrameCanvas::LocBottom;

  using View = PoseView::View;
  static constexpr View TopView = PoseView::TopView;
  static constexpr View SideView = PoseView::SideView;

  // The camera's wait for one frame of one stream.
  static constexpr int kWaitTimeoutMs = 2000;
  // The background model is made after this many learned frames.
  static constexpr int kLearnFrames = kBackgroundLearnFrames;

  Snagger();
  ~Snagger();
  Snagger(const Snagger&) = delete;
  Snagger& operator=(const Snagger&) = delete;

  // Initialises the frame source chosen by source_mode.
  void Init();
  // The frame loop; never returns.
  [[noreturn]] void Run();
  // One capture with the display of the colour and depth panes. Returns false
  // when no depth and colour image is held yet (a camera that has delivered
  // nothing): the rest of the pass is then skipped.
  bool Capture();
  void RunMouseRender();
  void OnMouse(int event, int x, int y);

  // Disk source and recording.
  void InitDisk();
  void ReadFromDisk();
  void WriteToDisk();

  // Camera source.
  void InitOpenNI();
  void InitDevice();
  void InitDepthStream();
  void InitColorStream();
  void StartStreams();
  void InitCamera();
  void CapturePsenseDepthFrame();
  void CapturePsenseColorFrame();
  void UpdateFps();
  // Stops the streams and closes the camera and OpenNI, so that no driver
  // thread still delivers frames while the process exits.
  void StopCamera();

  // Window and overlays.
  void ShowMat(ImgType img, const cv::Mat* image);
  void WriteText(ImgType img, Location loc, const std::string& text);
  cv::Point GetOrigin(ImgType img) const;

  // Pose rendering.
  void RenderPose(View view);
  float GetMouseAngle() const;
  cv::Point Make2DPoint(const Ogre::Vector3& position, View view) const;

  bool load_background = false;
  SourceMode source_mode = DiskSource;
  bool pose_enabled = true;
  openni::Device* device = nullptr;
  openni::VideoStream* depth_stream = nullptr;
  openni::VideoStream* color_stream = nullptr;
  openni::VideoFrameRef* depth_frame_ref = nullptr;
  openni::VideoFrameRef* color_frame_ref = nullptr;
  cv::Mat canvas;
  std::string window_name;
  cv::Mat pose_canvas;
  std::unique_ptr<cv::Mat> depth_image;
  std::unique_ptr<cv::Mat> color_image;
  int write_index = 0;
  Poser poser;
  bool background_ready = false;
  std::future<void> render_future;
  int frame_count = 0;
  Localizer localizer;
  std::vector<Ogre::Vector3> joints;
  std::vector<Ogre::Vector3> points;
  cv::Rect mouse_rect;
  Utility::Timer fps_timer;
  int fps = 0;

 private:
  FrameCanvas::Status GetStatus() const;
  // Waits for one frame of stream; false (after any message) when none is ready.
  bool WaitForFrame(openni::VideoStream* stream);
};

// Set by the constructor to the one Snagger; stays set for the process's life.
extern Snagger* g_snagger;

// The window's mouse callback: forwards to g_snagger->OnMouse.
void TrampOnMouse(int event, int x, int y, int flags, void* userdata);

#endif  // MOUSE_POSE_APPS_LIVE_SNAGGER_H_
