// Access to a depth camera through OpenNI2, shared by the live program's
// camera mode and the recorder: start-up in the live program's order (OpenNI,
// the first device, a depth stream in 1 mm units and a colour stream at
// 640 x 480 where the sensor offers them, depth registered to colour where
// possible), waiting for frames and turning them into images.
//
// The functions report what failed and leave the wording to the caller; the
// live program's messages for each failure are kept here as the one source.
// The caller owns the OpenNI objects.
#ifndef MOUSE_POSE_CAMERA_OPENNI_CAMERA_H_
#define MOUSE_POSE_CAMERA_OPENNI_CAMERA_H_

#include <OpenNI.h>

#include <opencv2/core.hpp>

#include "capture/frame_files.h"

namespace Camera {

constexpr int kOpenNIVersion = 2002;
constexpr int kWidth = Toolbox::kFrameCols;
constexpr int kHeight = Toolbox::kFrameRows;

// A start-up step that failed.
enum class StartError {
  kNone,
  kInitialize,
  kOpenDevice,
  kNoDepthSensor,
  kCreateDepth,
  kNoColorSensor,
  kCreateColor,
  kStartDepth,
  kStartColor,
};

// The live program's message for a failed step: a printf format taking
// OpenNI's extended error.
const char* StartErrorFormat(StartError error);

// Outcome of asking for depth-to-colour registration, and its message line.
enum class Registration { kSet, kSetFailed, kUnsupported };
const char* RegistrationMessage(Registration registration);

StartError InitializeOpenNI();
// uri: null for the first device OpenNI finds.
StartError OpenDevice(openni::Device* device, const char* uri);
// Creates the stream on the device's sensor and sets its first 640 x 480
// mode of pixel format `format` (any format when negative), unchecked.
StartError CreateDepthStream(openni::Device* device, openni::VideoStream* stream);
StartError CreateColorStream(openni::Device* device, openni::VideoStream* stream);
Registration RegisterDepthToColor(openni::Device* device);

enum class WaitResult { kReady, kNotReady, kFailed };
// Waits up to timeout_ms for a frame of stream.
WaitResult WaitForFrame(openni::VideoStream* stream, int timeout_ms);

// A copy of a 640 x 480 depth frame holding all its data (16-bit, whatever
// its pixel format); false otherwise.
bool DepthFrameToMat(const openni::VideoFrameRef& frame, cv::Mat* depth);
// A BGR copy of a colour frame in RGB888 holding all its data; false otherwise.
bool ColorFrameToBgr(const openni::VideoFrameRef& frame, cv::Mat* color);

}  // namespace Camera

#endif  // MOUSE_POSE_CAMERA_OPENNI_CAMERA_H_
