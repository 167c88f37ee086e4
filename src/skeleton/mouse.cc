/*
 * Holds the joint numbering as two constant tables, the top-view subset and the names, and the
 * posture copy that goes with them.
 */
#include "skeleton/mouse.h"

const int* GetTopJoints() {
  // Static storage keeps the returned pointer valid for the whole run.
  static const int mouse_top_joint_arr[kTopJointNum] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 17, 21, 25};
  return mouse_top_joint_arr;
}

bool IsTopJoint(int joint) {
  const int* top = GetTopJoints();
  for (int i = 0; i < kTopJointNum; ++i) {
    if (top[i] == joint) return true;
  }
  return false;
}

const char* GetJointName(int joint) {
  // Indexed by joint number, so the order must follow the numbering in the header.
  static const char* const kNames[kJointNum] = {
      "spine_mid",     "neck",          "head",         "ear_left",      "ear_right",
      "spine_low",     "tail_base",     "tail_mid",     "tail_tip",      "shoulder_left",
      "elbow_left",    "wrist_left",    "forepaw_left", "shoulder_right", "elbow_right",
      "wrist_right",   "forepaw_right", "hip_left",     "knee_left",     "ankle_left",
      "hindpaw_left",  "hip_right",     "knee_right",   "ankle_right",   "hindpaw_right",
      "nose"};
  if (joint < 0 || joint >= kJointNum) return "unknown";
  return kNames[joint];
}

Posture& Posture::operator=(const Posture& other) {
  for (int j = 0; j < kJointNum; ++j) joints[j] = other.joints[j];
  return *this;
}

// 26 joints of three 4-byte floats: 26 x 12 = 312.
static_assert(sizeof(Posture) == 312, "Posture is written raw to files: no padding allowed");
