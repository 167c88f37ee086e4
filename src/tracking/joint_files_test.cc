/*
 * Writes synthetic frames through both joint writers, reads the files back and compares them with
 * what went in, then checks that a path that cannot be created is named in the error. MakeFrame
 * depends on nothing but its index, so the HDF5 test rebuilds the expected frame for a row instead
 * of storing it.
 */
#include "tracking/joint_files.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tracking/joint_files_testutil.h"
#include "util/test_config.h"

namespace Tracking {
namespace {

// Frame i: a mouse unless i % 5 == 1; joint 3 unseen when i % 5 == 2.
TrackedFrame MakeFrame(int i) {
  TrackedFrame f;
  // Offset by 100, so a writer that stored the row index instead of the frame number would be
  // caught.
  f.frame = 100 + i;
  f.time_s = i / 30.0;
  f.has_mouse = i % 5 != 1;
  if (f.has_mouse) f.box = cv::Rect(i % 600, 10, 30, 20);
  // The has_mouse term matters: frame 31 has 31 % 7 == 3 but also 31 % 5 == 1, so it is not
  // turned.
  f.turned_round = f.has_mouse && i % 7 == 3;
  for (int j = 0; j < kTopJointNum; ++j) {
    JointSample& s = f.joints[j];
    s.found = f.has_mouse && !(i % 5 == 2 && j == 3);
    if (!s.found) continue;
    // Quarters and halves are exact in binary floating point, so the texts and floats compared
    // later do not depend on rounding.
    s.camera_mm = cv::Point3f(i + 0.25f, -j - 0.5f, 800 + j);
    s.pixel = cv::Point2f(320.5f + j, 240.25f + i % 100);
    s.likelihood = 0.5f + j / 100.0f;
  }
  return f;
}

TEST(JointsCsvTest, HeaderRowsAndValues) {
  const std::string path = testing_util::MakeTempDir() + "/joints.csv";
  JointsCsvWriter csv;
  std::string error;
  ASSERT_TRUE(csv.Open(path, &error)) << error;
  // Frames 0, 1 and 2 cover the three cases: a complete pose, no mouse, and a mouse with joint 3
  // unseen.
  for (int i = 0; i < 3; ++i) csv.Write(MakeFrame(i));
  ASSERT_TRUE(csv.Close(&error)) << error;

  auto rows = testing_util::ReadCsv(path);
  // Three header rows and three frames.
  ASSERT_EQ(6u, rows.size());
  const size_t width = 1 + kTopJointNum * 6 + 1;  // frame, the joints, time_s
  for (const auto& row : rows) EXPECT_EQ(width, row.size());
  EXPECT_EQ("scorer", rows[0][0]);
  EXPECT_EQ("mouse_pose", rows[0][1]);
  EXPECT_EQ("bodyparts", rows[1][0]);
  EXPECT_EQ("spine_mid", rows[1][1]);
  EXPECT_EQ("spine_mid", rows[1][6]);
  EXPECT_EQ("neck", rows[1][7]);
  // Column 72, the likelihood of the last joint.
  EXPECT_EQ("nose", rows[1][width - 2]);
  EXPECT_EQ("mouse_pose", rows[0][width - 1]);
  EXPECT_EQ("time", rows[1][width - 1]);
  EXPECT_EQ("time_s", rows[2][width - 1]);
  const char* coords[] = {"coords", "X_mm", "Y_mm", "Z_mm", "x", "y", "likelihood"};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(coords[k], rows[2][k]);

  EXPECT_EQ("100", rows[3][0]);
  EXPECT_EQ("0.250", rows[3][1]);
  EXPECT_EQ("-0.500", rows[3][2]);
  EXPECT_EQ("800.000", rows[3][3]);
  EXPECT_EQ("320.500", rows[3][4]);
  EXPECT_EQ("240.250", rows[3][5]);
  EXPECT_EQ("0.5000", rows[3][6]);
  // No mouse: empty positions, not zeros, and likelihood 0 (a row of only
  // empty values would be dropped by pandas when it comes first).
  EXPECT_EQ("101", rows[4][0]);
  // Columns 1 to 72 hold six per joint, so the multiples of 6 are the likelihoods.
  for (size_t k = 1; k + 1 < width; ++k) EXPECT_EQ(k % 6 == 0 ? "0" : "", rows[4][k]) << k;
  // Every row has its time, with or without a mouse.
  EXPECT_EQ("0.000000", rows[3][width - 1]);
  EXPECT_EQ("0.033333", rows[4][width - 1]);
  // Joint 3 (columns 19..24) without votes: no position, likelihood 0.
  for (int k = 19; k < 24; ++k) EXPECT_EQ("", rows[5][k]) << k;
  EXPECT_EQ("0", rows[5][24]);
  // Column 25 = 1 + 4 * 6 is the X of joint 4: the gap before it has not shifted the row.
  EXPECT_EQ("2.250", rows[5][25]);
}

TEST(JointsH5Test, RoundTripOverSeveralBlocks) {
  const std::string path = testing_util::MakeTempDir() + "/joints.h5";
  // Blocks of 512, 512 and 276 rows; the last one reaches the file through Close.
  const int n = 1300;  // more than two blocks of appended rows
  {
    JointsH5Writer h5;
    std::string error;
    ASSERT_TRUE(h5.Open(path, &error)) << error;
    for (int i = 0; i < n; ++i) h5.Write(MakeFrame(i));
    ASSERT_TRUE(h5.Close(&error)) << error;
  }
  testing_util::JointsH5 r = testing_util::ReadJointsH5(path);
  ASSERT_TRUE(r.ok);
  using Dims = std::vector<unsigned long long>;
  const unsigned long long un = n;
  EXPECT_EQ(Dims({un}), r.dims[0]);
  EXPECT_EQ(Dims({un}), r.dims[1]);
  EXPECT_EQ(Dims({un, 4}), r.dims[2]);
  EXPECT_EQ(Dims({un, 12, 3}), r.dims[3]);
  EXPECT_EQ(Dims({un, 12, 2}), r.dims[4]);
  EXPECT_EQ(Dims({un, 12}), r.dims[5]);
  EXPECT_EQ(Dims({un}), r.dims[8]);
  ASSERT_EQ(12u, r.joint_names.size());
  EXPECT_EQ("spine_mid", r.joint_names[0]);
  EXPECT_EQ("nose", r.joint_names[11]);
  EXPECT_EQ(std::vector<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 17, 21, 25}), r.joint_ids);
  for (int i = 0; i < n; ++i) {
    TrackedFrame f = MakeFrame(i);
    ASSERT_EQ(f.frame, r.frame[i]);
    ASSERT_EQ(f.has_mouse ? 1 : 0, r.has_mouse[i]);
    ASSERT_EQ(f.box.x, r.box[i * 4]);
    ASSERT_EQ(f.turned_round ? 1 : 0, r.turned_round[i]);
    for (int j = 0; j < kTopJointNum; ++j) {
      // Row-major: frame 2, joint 3 starts at (2 * 12 + 3) * 3 = 81.
      const float* p = &r.position[(i * 12 + j) * 3];
      const float* px = &r.pixel[(i * 12 + j) * 2];
      const float l = r.likelihood[i * 12 + j];
      if (!f.has_mouse) {
        ASSERT_TRUE(std::isnan(p[0]) && std::isnan(px[1]) && std::isnan(l)) << i << " " << j;
      } else if (!f.joints[j].found) {
        ASSERT_TRUE(std::isnan(p[2]) && std::isnan(px[0])) << i << " " << j;
        ASSERT_EQ(0.0f, l);
      } else {
        // Exact equality holds because the values are stored as 32-bit floats and deflate loses
        // nothing.
        ASSERT_EQ(f.joints[j].camera_mm.x, p[0]);
        ASSERT_EQ(f.joints[j].camera_mm.z, p[2]);
        ASSERT_EQ(f.joints[j].pixel.y, px[1]);
        ASSERT_EQ(f.joints[j].likelihood, l);
      }
    }
  }
}

TEST(JointFilesTest, UnwritablePathIsNamed) {
  std::string error;
  JointsCsvWriter csv;
  EXPECT_FALSE(csv.Open("/nonexistent/dir/joints.csv", &error));
  EXPECT_NE(std::string::npos, error.find("/nonexistent/dir/joints.csv")) << error;
  // After the failed opens both writers are destroyed without a file, which their destructors must
  // accept.
  JointsH5Writer h5;
  EXPECT_FALSE(h5.Open("/nonexistent/dir/joints.h5", &error));
  EXPECT_NE(std::string::npos, error.find("/nonexistent/dir/joints.h5")) << error;
}

}  // namespace
}  // namespace Tracking
