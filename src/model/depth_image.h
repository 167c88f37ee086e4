// Values shared by everything that reads a 16-bit depth frame (millimetres,
// 0 where the sensor saw nothing).
#ifndef MOUSE_POSE_MODEL_DEPTH_IMAGE_H_
#define MOUSE_POSE_MODEL_DEPTH_IMAGE_H_

// Marks a pixel that does not belong to the mouse. Background removal and
// mouse extraction write it; the pose estimator skips such pixels, and a
// binary-test probe that falls outside the image reads it.
constexpr unsigned short kBkgDepth = 6553;

#endif  // MOUSE_POSE_MODEL_DEPTH_IMAGE_H_
