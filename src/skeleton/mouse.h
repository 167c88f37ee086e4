// The mouse skeleton: 26 joints numbered 0..25, of which the 12 top-view
// joints are estimated from a depth frame seen from above.
//
//   0 spine_mid   1 neck        2 head         3 ear_left     4 ear_right
//   5 spine_low   6 tail_base   7 tail_mid     8 tail_tip     9 shoulder_left
//  10 elbow_left 11 wrist_left 12 forepaw_left 13 shoulder_right 14 elbow_right
//  15 wrist_right 16 forepaw_right 17 hip_left 18 knee_left  19 ankle_left
//  20 hindpaw_left 21 hip_right 22 knee_right 23 ankle_right 24 hindpaw_right
//  25 nose
#ifndef MOUSE_POSE_SKELETON_MOUSE_H_
#define MOUSE_POSE_SKELETON_MOUSE_H_

#include <OgrePrerequisites.h>
#include <OgreVector.h>

constexpr int kJointNum = 26;
constexpr int kTopJointNum = 12;
// Joints that the pipeline's steps name.
constexpr int kSpineMidJoint = 0;
constexpr int kNeckJoint = 1;
constexpr int kTailBaseJoint = 6;
constexpr int kTailMidJoint = 7;
constexpr int kTailTipJoint = 8;
constexpr int kNoseJoint = 25;

// The top-view joints in processing order: 0..8, then 17, 21, 25.
const int* GetTopJoints();
bool IsTopJoint(int joint);

// Human-readable joint name ("spine_mid", ...); "unknown" outside 0..25.
const char* GetJointName(int joint);

// One position per joint. 312 bytes, no padding: written raw to joint files.
struct Posture {
  Posture() = default;
  Posture(const Posture&) = default;

  Ogre::Vector3 joints[kJointNum];
  Posture& operator=(const Posture& other);
};

#endif  // MOUSE_POSE_SKELETON_MOUSE_H_
