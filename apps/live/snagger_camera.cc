// Snagger's camera source: the first depth camera OpenNI2 finds, one depth and
// one colour stream at 640 x 480, depth registered to colour where possible.
// The OpenNI objects are made once and left to process exit.
#include <OpenNI.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "apps/live/snagger.h"

namespace {

constexpr int kOpenNIVersion = 2002;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFpsSpan = 5;

// Camera start-up failures end the process with status 0.
[[noreturn]] void StartupFailed(const char* message) {
  printf(message, oniGetExtendedError());
  fflush(stdout);
  exit(0);
}

// The first 640 x 480 mode of sensor (of pixel format `format` unless it is
// negative), or null.
const openni::VideoMode* FindMode(const openni::SensorInfo& sensor, int format) {
  const openni::Array<openni::VideoMode>& modes = sensor.getSupportedVideoModes();
  for (int i = 0; i < modes.getSize(); ++i) {
    const openni::VideoMode& mode = modes[i];
    if (format >= 0 && mode.getPixelFormat() != format) continue;
    if (mode.getResolutionX() == kWidth && mode.getResolutionY() == kHeight) return &mode;
  }
  return nullptr;
}

// Creates *stream on the device's sensor and sets its first 640 x 480 mode
// (unchecked). A device without the sensor, or a stream that cannot be made,
// ends the start-up.
void CreateStream(openni::Device* device, openni::VideoStream* stream, openni::SensorType type,
                  int format, const char* no_sensor, const char* create_failed) {
  const openni::SensorInfo* sensor = device->getSensorInfo(type);
  if (sensor == nullptr) StartupFailed(no_sensor);
  if (stream->create(*device, type) != openni::STATUS_OK) StartupFailed(create_failed);
  const openni::VideoMode* mode = FindMode(*sensor, format);
  if (mode != nullptr) stream->setVideoMode(*mode);
}

}  // namespace

void Snagger::InitOpenNI() {
  if (oniInitialize(kOpenNIVersion) != ONI_STATUS_OK) StartupFailed("Initialize failed\n%s\n");
}

void Snagger::InitDevice() {
  device = new openni::Device;
  if (device->open(openni::ANY_DEVICE) != openni::STATUS_OK) {
    StartupFailed("Error! Could not open camera device!\n%s");
  }
}

void Snagger::InitDepthStream() {
  depth_stream = new openni::VideoStream;
  CreateStream(device, depth_stream, openni::SENSOR_DEPTH, openni::PIXEL_FORMAT_DEPTH_1_MM,
               "The camera has no depth sensor\n%s\n", "Couldn't create depth stream\n%s\n");
}

void Snagger::InitColorStream() {
  color_stream = new openni::VideoStream;
  CreateStream(device, color_stream, openni::SENSOR_COLOR, -1,
               "The camera has no color sensor\n%s\n", "Couldn't create color stream\n%s\n");
  if (device->isImageRegistrationModeSupported(openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR)) {
    if (device->setImageRegistrationMode(openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR) ==
        openni::STATUS_OK) {
      printf("Depth to color image registration set success\n");
    } else {
      printf("Depth to color image registration set failed\n");
    }
  } else {
    printf("Depth to color image registration is not supported!!!\n");
  }
  fflush(stdout);
}

void Snagger::StartStreams() {
  if (depth_stream->start() != openni::STATUS_OK) {
    StartupFailed("Couldn't start the depth stream\n%s\n");
  }
  depth_frame_ref = new openni::VideoFrameRef;
  if (color_stream->start() != openni::STATUS_OK) {
    StartupFailed("Couldn't start the color stream\n%s\n");
  }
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
  int ready = -1;
  if (openni::OpenNI::waitForAnyStream(&stream, 1, &ready, kWaitTimeoutMs) != openni::STATUS_OK) {
    printf("Wait failed! (timeout is %d ms)\n%s\n", kWaitTimeoutMs, oniGetExtendedError());
    fflush(stdout);
    return false;
  }
  return ready == 0;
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
  const int width = depth_frame_ref->getWidth();
  const int height = depth_frame_ref->getHeight();
  // The rest of the loop works on 640 x 480 frames; a frame of another size,
  // or with less data than its size needs, is not taken.
  if (width != kWidth || height != kHeight || depth_frame_ref->getDataSize() < width * height * 2) {
    printf("Unexpected depth frame size %d x %d (%d bytes)\n", width, height,
           depth_frame_ref->getDataSize());
    fflush(stdout);
    return;
  }
  fflush(stdout);
  const cv::Mat view(height, width, CV_16UC1, const_cast<void*>(depth_frame_ref->getData()),
                     static_cast<size_t>(width) * 2);
  depth_image.reset(new cv::Mat(view.clone()));
  UpdateFps();
}

void Snagger::CapturePsenseColorFrame() {
  if (!WaitForFrame(color_stream)) return;
  if (color_stream->readFrame(color_frame_ref) != openni::STATUS_OK) {
    printf("Read failed!\n%s\n", oniGetExtendedError());
  }
  if (!color_frame_ref->isValid()) return;
  const int width = color_frame_ref->getWidth();
  const int height = color_frame_ref->getHeight();
  if (color_frame_ref->getVideoMode().getPixelFormat() != openni::PIXEL_FORMAT_RGB888 ||
      color_frame_ref->getDataSize() < width * height * 3) {
    printf("Unexpected color frame format %d (%d x %d, %d bytes): not converted\n",
           color_frame_ref->getVideoMode().getPixelFormat(), width, height,
           color_frame_ref->getDataSize());
    fflush(stdout);
    return;
  }
  fflush(stdout);
  cv::Mat view(height, width, CV_8UC3, const_cast<void*>(color_frame_ref->getData()),
               static_cast<size_t>(width) * 3);
  cv::cvtColor(view, view, cv::COLOR_RGB2BGR);
  color_image.reset(new cv::Mat(view.clone()));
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
