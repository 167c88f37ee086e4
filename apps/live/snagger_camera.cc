// Snagger's camera source: the first depth camera OpenNI2 finds, one depth and
// one colour stream at 640 x 480, depth registered to colour where possible
// (camera/openni_camera.h). The OpenNI objects are made once and left to
// process exit.
#include <OpenNI.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "apps/live/snagger.h"
#include "camera/openni_camera.h"

namespace {

constexpr int kFpsSpan = 5;

// Camera start-up failures end the process with status 0.
void ExitIfFailed(Camera::StartError error) {
  if (error == Camera::StartError::kNone) return;
  printf(Camera::StartErrorFormat(error), oniGetExtendedError());
  fflush(stdout);
  exit(0);
}

}  // namespace

void Snagger::InitOpenNI() { ExitIfFailed(Camera::InitializeOpenNI()); }

void Snagger::InitDevice() {
  device = new openni::Device;
  ExitIfFailed(Camera::OpenDevice(device, nullptr));
}

void Snagger::InitDepthStream() {
  depth_stream = new openni::VideoStream;
  ExitIfFailed(Camera::CreateDepthStream(device, depth_stream));
}

void Snagger::InitColorStream() {
  color_stream = new openni::VideoStream;
  ExitIfFailed(Camera::CreateColorStream(device, color_stream));
  printf("%s", Camera::RegistrationMessage(Camera::RegisterDepthToColor(device)));
  fflush(stdout);
}

void Snagger::StartStreams() {
  if (depth_stream->start() != openni::STATUS_OK) ExitIfFailed(Camera::StartError::kStartDepth);
  depth_frame_ref = new openni::VideoFrameRef;
  if (color_stream->start() != openni::STATUS_OK) ExitIfFailed(Camera::StartError::kStartColor);
  color_frame_ref = new openni::VideoFrameRef;
}

void Snagger::InitCamera() {
  InitOpenNI();
  InitDevice();
  InitDepthStream();
  InitColorStream();
  StartStreams();
}

bool Snagger::WaitForFrame(openni::VideoStream* stream) {
  const Camera::WaitResult result = Camera::WaitForFrame(stream, kWaitTimeoutMs);
  if (result == Camera::WaitResult::kFailed) {
    printf("Wait failed! (timeout is %d ms)\n%s\n", kWaitTimeoutMs, oniGetExtendedError());
    fflush(stdout);
  }
  return result == Camera::WaitResult::kReady;
}

void Snagger::CapturePsenseDepthFrame() {
  if (!WaitForFrame(depth_stream)) return;
  if (depth_stream->readFrame(depth_frame_ref) != openni::STATUS_OK) {
    printf("Read failed!\n%s\n", oniGetExtendedError());
  }
  // A first read that failed leaves no frame to convert: keep what is held.
  if (!depth_frame_ref->isValid()) return;
  const int format = depth_frame_ref->getVideoMode().getPixelFormat();
  if (format != openni::PIXEL_FORMAT_DEPTH_1_MM && format != openni::PIXEL_FORMAT_DEPTH_100_UM) {
    printf("Unexpected frame format\n");
  }
  // The rest of the loop works on 640 x 480 frames; a frame of another size,
  // or with less data than its size needs, is not taken.
  cv::Mat depth;
  if (!Camera::DepthFrameToMat(*depth_frame_ref, &depth)) {
    printf("Unexpected depth frame size %d x %d (%d bytes)\n", depth_frame_ref->getWidth(),
           depth_frame_ref->getHeight(), depth_frame_ref->getDataSize());
    fflush(stdout);
    return;
  }
  fflush(stdout);
  depth_image.reset(new cv::Mat(depth));
  UpdateFps();
}

void Snagger::CapturePsenseColorFrame() {
  if (!WaitForFrame(color_stream)) return;
  if (color_stream->readFrame(color_frame_ref) != openni::STATUS_OK) {
    printf("Read failed!\n%s\n", oniGetExtendedError());
  }
  if (!color_frame_ref->isValid()) return;
  cv::Mat color;
  if (!Camera::ColorFrameToBgr(*color_frame_ref, &color)) {
    printf("Unexpected color frame format %d (%d x %d, %d bytes): not converted\n",
           color_frame_ref->getVideoMode().getPixelFormat(), color_frame_ref->getWidth(),
           color_frame_ref->getHeight(), color_frame_ref->getDataSize());
    fflush(stdout);
    return;
  }
  fflush(stdout);
  color_image.reset(new cv::Mat(color));
}

void Snagger::StopCamera() {
  if (color_stream != nullptr) color_stream->stop();
  if (depth_stream != nullptr) depth_stream->stop();
  if (device != nullptr) device->close();
  openni::OpenNI::shutdown();
}

void Snagger::UpdateFps() {
  if (frame_count % kFpsSpan != 0) return;
  fps_timer.Stop();
  // A zero or absurdly short span (a clock that did not move) keeps the
  // conversion to int defined.
  const double sec = fps_timer.GetSec();
  fps = sec > 0 ? static_cast<int>(std::min(kFpsSpan / sec, 1e6)) : 0;
  fps_timer.Start();
}
