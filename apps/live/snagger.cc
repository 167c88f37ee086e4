/*
 * Builds the window and drives the frame loop for either source. Run calls Capture for a depth and
 * colour pair, then loads the background, learns from the frame or, once background_ready is set,
 * cuts out the mouse and draws its pose. Init has to come after source_mode is chosen and before
 * Run. Images and mouse_rect live on between passes, so the box drawn is the one found in the pass
 * before.
 */
#include "apps/live/snagger.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include <opencv2/highgui.hpp>

#include "capture/frame_files.h"
#include "display/depth_display.h"

Snagger* g_snagger = nullptr;

Snagger::Snagger() : localizer(Toolbox::kFrameRows, Toolbox::kFrameCols) {
  // Set before the mouse callback is registered, because TrampOnMouse asserts it.
  g_snagger = this;
  window_name = "Mouse 3D Pose Estimator (Esc to quit, any key for next image)";
  // Both start black: a pane that has not been drawn yet shows nothing.
  pose_canvas = cv::Mat(FrameCanvas::kPaneHeight, FrameCanvas::kPaneWidth, CV_8UC3, cv::Scalar::all(0));
  canvas = FrameCanvas::MakeCanvas();
  fps_timer.Start();

  cv::namedWindow(window_name, 1);
  cv::imshow(window_name, canvas);
  cv::setMouseCallback(window_name, TrampOnMouse, nullptr);

  device = nullptr;
  depth_stream = nullptr;
  color_stream = nullptr;
  depth_frame_ref = nullptr;
  color_frame_ref = nullptr;

  render_future = std::async(std::launch::async, &Snagger::RunMouseRender, this);
}

Snagger::~Snagger() {
  depth_image.reset();
  color_image.reset();
}

void Snagger::Init() {
  switch (source_mode) {
    case DiskSource:
      InitDisk();
      return;
    case CameraSource:
      InitOpenNI();
      InitDevice();
      InitDepthStream();
      InitColorStream();
      StartStreams();
      return;
  }
  assert(false);
}

bool Snagger::Capture() {
  switch (source_mode) {
    case CameraSource:
      CapturePsenseDepthFrame();
      CapturePsenseColorFrame();
      break;
    case DiskSource:
      ReadFromDisk();
      break;
    default:
      assert(false);
  }
  if (!depth_image || !color_image) return false;

  cv::Mat display = Utility::ModDepthForDisplay(*depth_image, 500, 1500);
  if (pose_enabled) {
    DrawMouseBox(color_image.get(), mouse_rect);
    DrawMouseBox(&display, mouse_rect);
  }
  ShowMat(ColorImg, color_image.get());
  ShowMat(DepthImg, &display);
  // Counted after display: ReadFromDisk takes the count as the next file number, starting at 0.
  ++frame_count;
  return true;
}

void Snagger::Run() {
  for (;;) {
    if (Capture()) {
      if (background_ready) {
        localizer.RemoveBackground(depth_image.get());
        // release gives up the old image, and reset then owns the one that comes back.
        depth_image.reset(localizer.ExtractMouse(depth_image.release(), mouse_rect));
        if (pose_enabled) {
          poser.Estimate(*depth_image, joints, points);
          RenderPose(TopView);
          RenderPose(SideView);
        }
      } else if (load_background) {
        localizer.ReadBackground();
        background_ready = true;
      } else if (frame_count > kLearnFrames) {
        // With kLearnFrames at 99, pairs 0 to 98 are learned; pair 99 brings the count to 100 and
        // only triggers the model.
        localizer.MakeModel();
        background_ready = true;
      } else {
        localizer.AddToModel(depth_image.get());
      }
    }

    // A delay of 0 blocks until a key is pressed; a 10 ms timeout returns -1, masked to 255, which
    // matches no key below.
    const int delay = source_mode == DiskSource && background_ready ? 0 : 10;
    const int key = cv::waitKey(delay) & 0xff;
    if (key == 's') {
      pose_enabled = !pose_enabled;
      localizer.WriteBackground();
    } else if (key == 27 || key == 'q') {
      if (source_mode == CameraSource) StopCamera();
      exit(1);
    }
  }
}

void Snagger::RunMouseRender() {}

void Snagger::OnMouse(int /*event*/, int /*x*/, int /*y*/) {}

void TrampOnMouse(int event, int x, int y, int /*flags*/, void* /*userdata*/) {
  assert(g_snagger);
  g_snagger->OnMouse(event, x, y);
}

FrameCanvas::Status Snagger::GetStatus() const {
  FrameCanvas::Status status;
  status.frame_count = frame_count;
  status.source_mode = source_mode;
  status.fps = fps;
  return status;
}
