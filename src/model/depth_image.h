// Values shared by everything that reads a 16-bit depth frame (millimetres,
// 0 where the sensor saw nothing).
//
// kBkgDepth (6553) marks a pixel that does not belong to the mouse: the mouse
// extraction writes it, the pose estimator skips such pixels, and a
// binary-test probe that falls outside the image reads it.
#ifndef MOUSE_POSE_MODEL_DEPTH_IMAGE_H_
#define MOUSE_POSE_MODEL_DEPTH_IMAGE_H_

#include <cstdint>

// Depth written into every pixel that does not belong to the mouse.
constexpr uint16_t kBkgDepth = 6553;

#endif  // MOUSE_POSE_MODEL_DEPTH_IMAGE_H_
