// Test support: reads joints.csv and joints.h5 back into plain vectors.
#ifndef MOUSE_POSE_TRACKING_JOINT_FILES_TESTUTIL_H_
#define MOUSE_POSE_TRACKING_JOINT_FILES_TESTUTIL_H_

#include <string>
#include <vector>

namespace testing_util {

// Every line of a CSV file split at commas (no quoting is used in ours).
std::vector<std::vector<std::string>> ReadCsv(const std::string& path);

struct JointsH5 {
  bool ok = false;
  std::vector<int> frame;
  std::vector<unsigned char> has_mouse;
  std::vector<int> box;           // frames x 4
  std::vector<float> position;    // frames x 12 x 3
  std::vector<float> pixel;       // frames x 12 x 2
  std::vector<float> likelihood;  // frames x 12
  std::vector<unsigned char> turned_round;
  std::vector<double> time_s;
  std::vector<std::string> joint_names;
  std::vector<int> joint_ids;
  // Per dataset: frame, has_mouse, box, position, pixel, likelihood,
  // joint_names, joint_ids, turned_round, time_s.
  std::vector<std::vector<unsigned long long>> dims;
};

JointsH5 ReadJointsH5(const std::string& path);

}  // namespace testing_util

#endif  // MOUSE_POSE_TRACKING_JOINT_FILES_TESTUTIL_H_
