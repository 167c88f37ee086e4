// The configuration every toolbox test runs with: the shipped one, with data
// in a fresh temporary directory and indexed file-name patterns.
#ifndef MOUSE_POSE_TOOLBOX_TEST_ENV_H_
#define MOUSE_POSE_TOOLBOX_TEST_ENV_H_

namespace toolbox_test {

// Patterns set for the data files.
constexpr const char kTopViewPattern[] = "top_view_%d.bin";
constexpr const char kTopProjPattern[] = "top_proj_%02d.bin";
constexpr const char kJointPosPattern[] = "joint_pos_%d.bin";
constexpr const char kPixelPosPattern[] = "pixel_pos_%d.bin";
constexpr const char kLimbLengthPattern[] = "limb_length_%d.bin";
// Used verbatim: a percent sign in it is no conversion.
constexpr const char kTestJointPosName[] = "test_joint_pos_%d.bin";

}  // namespace toolbox_test

#endif  // MOUSE_POSE_TOOLBOX_TEST_ENV_H_
