/*
 * Wraps the OpenNI2 calls that bring up a depth and colour camera and turns its frames into OpenCV
 * images. The expected order is InitializeOpenNI, OpenDevice, then the stream creators, with
 * WaitForFrame before a frame is read and converted. Failures come back as enum values or false,
 * not exceptions, and StartErrorFormat and RegistrationMessage supply the text for them. No state
 * is kept here: the device and streams belong to the caller.
 */
#include "camera/openni_camera.h"

#include <opencv2/imgproc.hpp>

namespace Camera {

namespace {

// The first 640 x 480 mode of sensor (of pixel format `format` unless it is
// negative), or null.
const openni::VideoMode* FindMode(const openni::SensorInfo& sensor, int format) {
  // The modes are held by reference, and the pointer returned points into the sensor's own list,
  // so it must not be used after the sensor information is gone.
  const openni::Array<openni::VideoMode>& modes = sensor.getSupportedVideoModes();
  for (int i = 0; i < modes.getSize(); ++i) {
    const openni::VideoMode& mode = modes[i];
    // A negative format skips this test, so the first mode of the right size wins whatever its
    // pixel format. Frame rate is not compared in either case.
    if (format >= 0 && mode.getPixelFormat() != format) continue;
    if (mode.getResolutionX() == kWidth && mode.getResolutionY() == kHeight) return &mode;
  }
  return nullptr;
}

// Shared by the depth and colour creators, which pass their own error values so that a missing
// sensor can be told from a stream that could not be created. The stream is created but not
// started.
StartError CreateStream(openni::Device* device, openni::VideoStream* stream, openni::SensorType type, int format,
                        StartError no_sensor, StartError create_failed) {
  const openni::SensorInfo* sensor = device->getSensorInfo(type);
  if (sensor == nullptr) return no_sensor;
  if (stream->create(*device, type) != openni::STATUS_OK) return create_failed;
  const openni::VideoMode* mode = FindMode(*sensor, format);
  // Without a matching mode the stream keeps its default one and creation still counts as a
  // success. DepthFrameToMat later turns away depth frames of another size.
  if (mode != nullptr) stream->setVideoMode(*mode);
  return StartError::kNone;
}

}  // namespace

// Returns a printf format, not finished text: every error except kNone has exactly one %s, for
// which the caller must pass a string.
const char* StartErrorFormat(StartError error) {
  switch (error) {
    case StartError::kNone: return "";
    case StartError::kInitialize: return "Initialize failed\n%s\n";
    case StartError::kOpenDevice: return "Error! Could not open camera device!\n%s";
    case StartError::kNoDepthSensor: return "The camera has no depth sensor\n%s\n";
    case StartError::kCreateDepth: return "Couldn't create depth stream\n%s\n";
    case StartError::kNoColorSensor: return "The camera has no color sensor\n%s\n";
    case StartError::kCreateColor: return "Couldn't create color stream\n%s\n";
    case StartError::kStartDepth: return "Couldn't start the depth stream\n%s\n";
    case StartError::kStartColor: return "Couldn't start the color stream\n%s\n";
  }
  // Reached only by a value outside the enumerators. With no default case in the switch, compilers
  // can warn when a new enumerator is not handled.
  return "";
}

const char* RegistrationMessage(Registration registration) {
  switch (registration) {
    case Registration::kSet: return "Depth to color image registration set success\n";
    case Registration::kSetFailed: return "Depth to color image registration set failed\n";
    case Registration::kUnsupported: return "Depth to color image registration is not supported!!!\n";
  }
  return "";
}

StartError InitializeOpenNI() {
  return oniInitialize(kOpenNIVersion) == ONI_STATUS_OK ? StartError::kNone : StartError::kInitialize;
}

StartError OpenDevice(openni::Device* device, const char* uri) {
  // A null uri opens any connected device; OpenNI2 also accepts the path of an .oni recording as a
  // uri.
  const char* which = uri != nullptr ? uri : openni::ANY_DEVICE;
  return device->open(which) == openni::STATUS_OK ? StartError::kNone : StartError::kOpenDevice;
}

StartError CreateDepthStream(openni::Device* device, openni::VideoStream* stream) {
  return CreateStream(device, stream, openni::SENSOR_DEPTH, openni::PIXEL_FORMAT_DEPTH_1_MM,
                      StartError::kNoDepthSensor, StartError::kCreateDepth);
}

StartError CreateColorStream(openni::Device* device, openni::VideoStream* stream) {
  // -1 leaves the pixel format open, while depth asks for 1 mm units. ColorFrameToBgr checks the
  // format of each frame instead.
  return CreateStream(device, stream, openni::SENSOR_COLOR, -1, StartError::kNoColorSensor,
                      StartError::kCreateColor);
}

Registration RegisterDepthToColor(openni::Device* device) {
  // Asking first keeps a device without the feature (kUnsupported) apart from one that refuses the
  // setting (kSetFailed).
  if (!device->isImageRegistrationModeSupported(openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR)) {
    return Registration::kUnsupported;
  }
  return device->setImageRegistrationMode(openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR) == openni::STATUS_OK
             ? Registration::kSet
             : Registration::kSetFailed;
}

WaitResult WaitForFrame(openni::VideoStream* stream, int timeout_ms) {
  // Receives the index of the stream that has a frame. Only one stream is passed, so 0 is the only
  // index that means ready; -1 stands until the call writes it.
  int ready = -1;
  // Any status other than STATUS_OK, a reported time-out included, becomes kFailed.
  if (openni::OpenNI::waitForAnyStream(&stream, 1, &ready, timeout_ms) != openni::STATUS_OK) {
    return WaitResult::kFailed;
  }
  return ready == 0 ? WaitResult::kReady : WaitResult::kNotReady;
}

bool DepthFrameToMat(const openni::VideoFrameRef& frame, cv::Mat* depth) {
  const int width = frame.getWidth();
  const int height = frame.getHeight();
  // Two bytes per pixel: a 640 x 480 frame needs at least 614400 bytes. On false *depth is left
  // untouched.
  if (width != kWidth || height != kHeight || frame.getDataSize() < width * height * 2) return false;
  // The view borrows the frame's memory and takes the rows as packed, width * 2 bytes each. The
  // clone gives *depth its own pixels, which stay valid after the frame is released.
  const cv::Mat view(height, width, CV_16UC1, const_cast<void*>(frame.getData()), static_cast<size_t>(width) * 2);
  *depth = view.clone();
  return true;
}

bool ColorFrameToBgr(const openni::VideoFrameRef& frame, cv::Mat* color) {
  const int width = frame.getWidth();
  const int height = frame.getHeight();
  // Unlike depth, colour may have any size, as long as the buffer holds three bytes per pixel:
  // 921600 for 640 x 480.
  if (frame.getVideoMode().getPixelFormat() != openni::PIXEL_FORMAT_RGB888 ||
      frame.getDataSize() < width * height * 3) {
    return false;
  }
  // A view without a copy; cvtColor writes the swapped channels to separate memory in *color, so
  // the frame itself is not modified.
  const cv::Mat view(height, width, CV_8UC3, const_cast<void*>(frame.getData()), static_cast<size_t>(width) * 3);
  cv::cvtColor(view, *color, cv::COLOR_RGB2BGR);
  return true;
}

}  // namespace Camera
