/*
 * Runs whole captures into directories under the test data path and checks what lands on disk, by
 * reading it back through ReadGroundTruth, imread or raw bytes. The tests build on SmallCapture,
 * whose sizes and seed give the expected frame numbers, and each loads the test configuration
 * first because WriteSynthCapture needs its file-name patterns. The death tests run the failing
 * call in a child process and match its exit status and message; files the child touches are on
 * the same disk, so the parent can inspect them afterwards.
 */
#include "synth/synth_capture.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "synth/camera.h"
#include "synth/ground_truth.h"
#include "toolbox/geometry.h"
#include "util/check.h"
#include "util/config.h"
#include "util/test_config.h"
#include "util/utility.h"

namespace synth {
namespace {

// Binary mode keeps the bytes and their count exact on every platform. A file that cannot be
// opened yields an empty string, so a comparison with a known size or content then fails.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Frames 0 to 2 show the empty cage and frames 3 to 6 the mouse. The other options keep their
// defaults, and the tests rely on them: floor at 820 mm, body scale within 0.9 to 1.1.
SynthCaptureOptions SmallCapture(const std::string& dir, uint64_t seed) {
  SynthCaptureOptions options;
  options.out_dir = dir;
  options.empty_frames = 3;
  options.mouse_frames = 4;
  options.seed = seed;
  options.verbose = false;
  return options;
}

TEST(SynthCaptureTest, LayoutAndGroundTruth) {
  const std::string data = testing_util::LoadTestConfig();
  const std::string dir = data + "/cap";
  const SynthCaptureReport report = WriteSynthCapture(SmallCapture(dir, 9));
  EXPECT_EQ(report.frames, 7);
  EXPECT_GE(report.scale, 0.9f);
  EXPECT_LE(report.scale, 1.1f);

  const GroundTruth truth = ReadGroundTruth(dir);
  ASSERT_TRUE(IsSyntheticCapture(dir));
  EXPECT_EQ(truth.frame_count, 7);
  EXPECT_EQ(truth.first_mouse_frame, 3);
  EXPECT_EQ(truth.seed, 9u);
  EXPECT_DOUBLE_EQ(truth.floor_depth, 820);
  ASSERT_EQ(truth.joints.size(), 7u);
  for (int f = 0; f < 7; ++f) {
    // The live program's names: depth_00000.png and color_00000.png onwards.
    const cv::Mat depth = cv::imread(dir + "/" + Utility::AddToStr("depth_%05d.png", f), cv::IMREAD_ANYDEPTH);
    const cv::Mat color = cv::imread(dir + "/" + Utility::AddToStr("color_%05d.png", f), cv::IMREAD_COLOR);
    // IMREAD_ANYDEPTH keeps the PNG's 16 bits; without it imread converts to 8 bits and the
    // millimetres are lost.
    ASSERT_EQ(depth.type(), CV_16UC1) << f;
    ASSERT_EQ(color.type(), CV_8UC3) << f;
    EXPECT_EQ(depth.size(), cv::Size(640, 480));
    EXPECT_EQ(color.size(), cv::Size(640, 480));
    EXPECT_EQ(truth.has_mouse[f], f >= 3) << f;
    // Something well above the floor in the middle of the cage exactly when the
    // mouse is there, and the truth's joint 0 projects onto it.
    const cv::Mat floor_region = depth(cv::Rect(60, 60, 520, 360));
    // Missing pixels read 0 and must not count as raised. The 8 mm margin stays clear of the
    // sensor's noise: with the default sensor settings a disparity step at 820 mm is about 1.9 mm
    // and the noise 0.4 steps, some 0.8 mm.
    const int raised = cv::countNonZero((floor_region > 0) & (floor_region < 820 - 8));
    const Ogre::Vector3& spine = truth.joints[f].joints[0];
    // An empty frame stores its joints as zeros. A joint at depth 0 has no pixel, so the
    // projection checks below are left out.
    if (f < 3) {
      EXPECT_EQ(raised, 0) << f;
      EXPECT_EQ(spine, Ogre::Vector3::ZERO) << f;
      continue;
    }
    EXPECT_GT(raised, 300) << f;
    const double u = kTopCamera.ProjectU(spine.x, spine.z), v = kTopCamera.ProjectV(spine.y, spine.z);
    double nearest;
    // Takes the smallest depth in the 5 x 5 pixels around the projected joint, so one pixel's
    // noise or rounding does not decide the result.
    cv::minMaxLoc(depth(cv::Rect(static_cast<int>(u) - 2, static_cast<int>(v) - 2, 5, 5)), nullptr, &nearest);
    EXPECT_LT(nearest, 820 - 8) << f;
    EXPECT_LT(nearest, spine.z + 15) << f;
    // The stored matrices take a joint to its pixel.
    Ogre::Vector4 world(spine.x, spine.y, spine.z, 1), screen;
    Toolbox::WorldToScreen(truth.view_matrix, truth.proj_matrix, world, screen, 640, 480);
    // Two independent routes must agree to a hundredth of a pixel: u and v come from kTopCamera,
    // screen from the matrices read back from the files.
    EXPECT_NEAR(screen.x, u, 1e-2);
    EXPECT_NEAR(screen.y, v, 1e-2);
  }
  // File sizes of the raw formats.
  EXPECT_EQ(FileBytes(dir + "/" + kJointPosFname).size(), 7u * 312);
  EXPECT_EQ(FileBytes(dir + "/" + kViewMatrixFname).size(), 64u);
  EXPECT_EQ(FileBytes(dir + "/" + kLimbLengthFname).size(), 36u);
  // The behaviour state: a header and one row per frame, rearing exactly when rear reaches kRearingAmount.
  std::istringstream behaviour(FileBytes(dir + "/" + kBehaviourFname));
  std::string line;
  ASSERT_TRUE(std::getline(behaviour, line));
  EXPECT_EQ(line, "frame,mouse,rear,rearing");
  for (int f = 0; f < 7; ++f) {
    ASSERT_TRUE(std::getline(behaviour, line)) << f;
    int frame = -1, mouse = -1, rearing = -1;
    float rear = -1;
    ASSERT_EQ(sscanf(line.c_str(), "%d,%d,%f,%d", &frame, &mouse, &rear, &rearing), 4) << line;
    EXPECT_EQ(frame, f);
    EXPECT_EQ(mouse, f >= 3 ? 1 : 0);
    EXPECT_EQ(rearing, rear >= kRearingAmount ? 1 : 0) << line;
  }
  // Limb lengths of the rest skeleton, scaled: e.g. the forepaw segment is 4.03 mm at scale 1.
  EXPECT_NEAR(truth.limb_lengths[0][2], std::sqrt(16.25) * truth.scale, 1e-3);
  // At scale 1 this is sqrt(200) = 14.14 mm; a scale of 0.9 gives 12.73 mm.
  EXPECT_NEAR(truth.limb_lengths[2][0], std::sqrt(14 * 14 + 2 * 2) * truth.scale, 1e-3);  // spine_mid to neck
}

// A front-heavy animal is the random build of its seed with the girths moved:
// the same length, head and snout, the chest wide, the belly and rump narrow.
TEST(SynthCaptureTest, FrontHeavyIsTheSeedsRandomBuildMadeHeavyInFront) {
  const std::string data = testing_util::LoadTestConfig();
  SynthCaptureOptions random = SmallCapture(data + "/random", 12);
  random.mouse_frames = 1;
  random.vary_build = true;
  SynthCaptureOptions heavy = random;
  heavy.out_dir = data + "/heavy";
  heavy.front_heavy = true;
  // The build is drawn from a random stream that depends on the seed alone, and MakeFrontHeavy
  // gets no generator. Applying it to the first run's body must therefore give the second run's
  // body exactly, which is why the comparisons below allow no tolerance.
  BodyShape expected = WriteSynthCapture(random).body;
  MakeFrontHeavy(&expected);
  const BodyShape body = WriteSynthCapture(heavy).body;
  EXPECT_EQ(body.length, expected.length);
  EXPECT_EQ(body.head, expected.head);
  EXPECT_EQ(body.snout, expected.snout);
  EXPECT_EQ(body.thorax, expected.thorax);
  EXPECT_EQ(body.abdomen, expected.abdomen);
  EXPECT_EQ(body.rump, expected.rump);
  EXPECT_GE(body.thorax, 1.1f);  // heavy in front indeed: chest wide, rump narrow
  EXPECT_LE(body.rump, 0.9f);
}

TEST(SynthCaptureTest, SameSeedSameFiles) {
  const std::string data = testing_util::LoadTestConfig();
  WriteSynthCapture(SmallCapture(data + "/a", 4));
  WriteSynthCapture(SmallCapture(data + "/b", 4));
  WriteSynthCapture(SmallCapture(data + "/c", 5));
  // Frame 5 shows the mouse, so it depends on both the motion and the sensor noise. synth.json
  // records the seed but neither the directory nor any timing, so it matches between a and b and
  // differs in c.
  for (const char* name : {"depth_00005.png", "color_00005.png", "joint_pos.bin", "synth.json"}) {
    EXPECT_EQ(FileBytes(data + "/a/" + name), FileBytes(data + "/b/" + name)) << name;
    EXPECT_NE(FileBytes(data + "/a/" + name), FileBytes(data + "/c/" + name)) << name;
  }
}

TEST(SynthCaptureTest, NewCaptureReplacesAnOlderOne) {
  const std::string data = testing_util::LoadTestConfig();
  const std::string dir = data + "/cap";
  WriteSynthCapture(SmallCapture(dir, 1));
  SynthCaptureOptions shorter = SmallCapture(dir, 2);
  // Three empty frames and one with the mouse leave numbers 0 to 3, while the first run wrote 0 to
  // 6. Frames 4 to 6 can only disappear if the second run deletes them.
  shorter.mouse_frames = 1;
  WriteSynthCapture(shorter);
  EXPECT_TRUE(Utility::exist((dir + "/depth_00003.png").c_str()));
  EXPECT_FALSE(Utility::exist((dir + "/depth_00004.png").c_str()));
  EXPECT_FALSE(Utility::exist((dir + "/color_00006.png").c_str()));
  EXPECT_EQ(ReadGroundTruth(dir).frame_count, 4);
}

TEST(SynthCaptureDeathTest, RecordingThatIsNotSyntheticIsLeftAlone) {
  const std::string data = testing_util::LoadTestConfig();
  const std::string dir = data + "/recording";
  Utility::MakeDir(dir);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // capture looks at the directory.
  std::ofstream(dir + "/depth_00000.png") << "a real frame";
  EXPECT_EXIT(WriteSynthCapture(SmallCapture(dir, 1)), testing::ExitedWithCode(Utility::kCheckFailStatus),
              "holds a recording that is not synthetic");
  EXPECT_EQ(FileBytes(dir + "/depth_00000.png"), "a real frame");
}

TEST(SynthCaptureDeathTest, BrokenGroundTruthNamesTheFile) {
  const std::string data = testing_util::LoadTestConfig();
  const std::string dir = data + "/cap";
  WriteSynthCapture(SmallCapture(dir, 1));
  // A joint file one record short.
  const std::string joints = FileBytes(dir + "/" + kJointPosFname);
  // Opening the stream truncates the file, so its bytes had to be read beforehand. Seven records
  // of 312 bytes less one leave the 1872 bytes the message reports.
  std::ofstream(dir + "/" + kJointPosFname, std::ios::binary) << joints.substr(0, joints.size() - 312);
  EXPECT_EXIT(ReadGroundTruth(dir), testing::ExitedWithCode(Utility::kCheckFailStatus), "joint_pos.bin holds 1872 bytes");
  // The joint file is still short here, so the expected message also shows that the metadata is
  // parsed before the joints' size is checked.
  std::ofstream(dir + "/" + kMetaFname) << "{ not json";
  EXPECT_EXIT(ReadGroundTruth(dir), testing::ExitedWithCode(Utility::kCheckFailStatus), "synth.json is not a JSON");
  EXPECT_EXIT(ReadGroundTruth(data + "/missing"), testing::ExitedWithCode(Utility::kCheckFailStatus),
              "cannot open .*missing/synth.json");
}

TEST(SynthCaptureDeathTest, BadOptionsAreChecked) {
  const std::string data = testing_util::LoadTestConfig();
  SynthCaptureOptions options = SmallCapture(data + "/x", 1);
  // Each value is acceptable alone; only their order breaks the rule that scale_min must not
  // exceed scale_max.
  options.scale_min = 1.2f;
  options.scale_max = 1.0f;
  EXPECT_EXIT(WriteSynthCapture(options), testing::ExitedWithCode(Utility::kCheckFailStatus), "body scale range");
  // Starting again from good options leaves the floor depth, below the minimum of 300 mm, as the
  // one bad value. Options are checked before the output directory is made, so neither call
  // creates it.
  options = SmallCapture(data + "/x", 1);
  options.floor_depth = 100;
  EXPECT_EXIT(WriteSynthCapture(options), testing::ExitedWithCode(Utility::kCheckFailStatus), "floor depth");
}

}  // namespace
}  // namespace synth
