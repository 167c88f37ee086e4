#include "tracking/tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "localization/localizer.h"
#include "orientation/mouse_shape_testutil.h"
#include "tracking/blob_recording_testutil.h"
#include "tracking/interrupt.h"
#include "tracking/joint_files_testutil.h"
#include "util/test_config.h"

namespace Tracking {
namespace {

namespace fs = std::filesystem;
using testing_util::BlobFrame;

constexpr double kFx = 583.2829786373293, kFy = 579.4112549695428, kCx = 320, kCy = 240;

// A stand-in for the forest: the mouse pixels' centroid, with joint k placed
// 10 k mm to the right of it. Enough to check what the pipeline does around
// the estimate: background, extraction, ordering, files.
class CentroidEstimator : public JointEstimator_ {
 public:
  void Estimate(const cv::Mat& depth, const ThinParts&, float, JointSample samples[kTopJointNum],
                std::vector<Ogre::Vector3>* joints, std::vector<Ogre::Vector3>* points) override {
    double u = 0, v = 0, d = 0, n = 0;
    for (int r = 0; r < depth.rows; ++r) {
      for (int c = 0; c < depth.cols; ++c) {
        uint16_t z = depth.at<uint16_t>(r, c);
        if (z == kBkgDepth) continue;
        u += c, v += r, d += z, n += 1;
      }
    }
    u /= n, v /= n, d /= n;
    for (int k = 0; k < kTopJointNum; ++k) {
      samples[k].found = true;
      samples[k].camera_mm = cv::Point3f((u - kCx) * d / kFx + 10 * k, (v - kCy) * d / kFy, d);
      samples[k].pixel = cv::Point2f(u + 10 * k * kFx / d, v);
      samples[k].likelihood = 1.0f / (k + 1);
    }
    if (joints != nullptr) joints->assign(kJointNum, Ogre::Vector3::ZERO);
    if (points != nullptr) points->clear();
  }
};

JointEstimatorFactory Centroid() {
  return [] { return std::make_unique<CentroidEstimator>(); };
}

TrackOptions Options(const std::string& out, int threads) {
  TrackOptions o;
  o.output_dir = out;
  o.threads = threads;
  o.config_path = "test.ini";
  return o;
}

nlohmann::json ReadJson(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_util::LoadTestConfig();
    root_ = testing_util::MakeTempDir();
  }
  std::string root_;
};

// Both ways to learn the background: spread over the recording (tracking
// from frame 0, the empty frames become rows without a mouse) and the
// empty-cage start (tracking from frame 100).
TEST_F(TrackerTest, TracksARecordingInFrameOrderWithEmptyRowsWithoutAMouse) {
  const std::string rec = root_ + "/cage1";
  const int frames = 160;
  std::vector<BlobFrame> truth = testing_util::WriteBlobRecording(rec, frames);
  struct Case {
    bool empty_start;
    int first, read, without_mouse;
  } cases[] = {{false, 0, 99 + 160, 100 + 6}, {true, 100, 160, 6}};  // 107, 117, ..., 157 are empty too
  for (const Case& c : cases) {
  const std::string out = root_ + (c.empty_start ? "/empty_start" : "/spread");
  TrackOptions options = Options(out, 2);
  options.empty_start = c.empty_start;
  Tracker tracker(options, Centroid());
  RecordingResult r = tracker.Track(rec, out);
  ASSERT_TRUE(r.ok) << r.error;
  const int tracked = frames - c.first;
  EXPECT_EQ(c.read, r.frames_read);
  EXPECT_EQ(c.first, r.first_tracked_frame);
  EXPECT_EQ(tracked, r.frames_tracked);
  EXPECT_EQ(c.without_mouse, r.frames_without_mouse);

  auto rows = testing_util::ReadCsv(out + "/joints.csv");
  ASSERT_EQ(3u + tracked, rows.size());
  for (int i = 0; i < tracked; ++i) {
    const int n = c.first + i;
    const std::vector<std::string>& row = rows[3 + i];
    ASSERT_EQ(std::to_string(n), row[0]);
    // Without timestamps.csv, time from the frame number at 30 frames/s.
    EXPECT_NEAR(n / 30.0, std::stod(row.back()), 1e-6) << n;
    if (!truth[n].has_mouse) {
      for (size_t k = 1; k + 1 < row.size(); ++k) ASSERT_EQ(k % 6 == 0 ? "0" : "", row[k]) << n;  // likelihood 0
      continue;
    }
    // Joint 0 at the disc's centre: the disc is symmetric, so its centroid is exact.
    const double x = (truth[n].centre.x - kCx) * testing_util::kBlobDepth / kFx;
    EXPECT_NEAR(x, std::stod(row[1]), 1e-3) << n;
    EXPECT_NEAR(testing_util::kBlobDepth, std::stod(row[3]), 1e-3) << n;
    EXPECT_NEAR(truth[n].centre.x, std::stod(row[4]), 1e-3) << n;
    EXPECT_NEAR(truth[n].centre.y, std::stod(row[5]), 1e-3) << n;
  }

  testing_util::JointsH5 h5 = testing_util::ReadJointsH5(out + "/joints.h5");
  ASSERT_TRUE(h5.ok);
  ASSERT_EQ(static_cast<size_t>(tracked), h5.frame.size());
  for (int i = 0; i < tracked; ++i) {
    const int n = c.first + i;
    EXPECT_EQ(n, h5.frame[i]);
    EXPECT_EQ(truth[n].has_mouse, h5.has_mouse[i] == 1);
    if (truth[n].has_mouse) {
      EXPECT_NEAR(truth[n].centre.y, h5.pixel[i * 24 + 1], 1e-3);
      // The box is centred on the disc (the opening trims the disc's outermost pixels).
      EXPECT_EQ(truth[n].centre.x, h5.box[i * 4] + (h5.box[i * 4 + 2] - 1) / 2);
      EXPECT_EQ(truth[n].centre.y, h5.box[i * 4 + 1] + (h5.box[i * 4 + 3] - 1) / 2);
      EXPECT_GE(h5.box[i * 4 + 2], 2 * testing_util::kBlobRadius - 1);
    } else {
      EXPECT_TRUE(std::isnan(h5.position[i * 36]));
    }
  }

  nlohmann::json summary = ReadJson(out + "/summary.json");
  EXPECT_EQ("ok", summary["status"]);
  EXPECT_EQ(c.read, summary["frames_read"]);
  EXPECT_EQ(tracked, summary["frames_tracked"]);
  EXPECT_EQ(c.without_mouse, summary["frames_without_mouse"]);
  EXPECT_EQ(2, summary["processing"]["threads"]);
  EXPECT_GT(summary["processing"]["tracked_frames_per_second"].get<double>(), 0);
  EXPECT_EQ(c.empty_start, !summary["background"].contains("spread_over_recording"));
  EXPECT_TRUE(summary["warnings"].empty());
  EXPECT_FALSE(fs::exists(out + "/.track_state"));
  EXPECT_EQ("test.ini", summary["configuration"]["path"]);
  EXPECT_EQ(3u, summary["forest"]["tree_files"].size());
  EXPECT_TRUE(summary["forest"]["end_classifier"].is_null());  // none trained: the ends split by rule
  EXPECT_TRUE(summary["forest"]["height_model"].is_null());
  EXPECT_TRUE(summary["forest"]["curl_model"].is_null());
  EXPECT_FALSE(cv::imread(out + "/trajectory.png").empty());
  EXPECT_TRUE(fs::exists(out + "/report.html"));
  EXPECT_TRUE(summary["arena"]["found"]);
  EXPECT_NEAR(summary["behaviour"]["duration_s"].get<double>(), tracked / 30.0, 1e-9);  // 30 frames/s
  EXPECT_FALSE(fs::exists(out + "/overlay.mp4"));
  }
}

TEST_F(TrackerTest, OneThreadAndTwoGiveIdenticalFiles) {
  const std::string rec = root_ + "/cage";
  testing_util::WriteBlobRecording(rec, 180);
  for (int threads : {1, 2}) {
    const std::string out = root_ + "/out" + std::to_string(threads);
    Tracker tracker(Options(out, threads), Centroid());
    ASSERT_TRUE(tracker.Track(rec, out).ok);
  }
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes(root_ + "/out1/joints.csv"), bytes(root_ + "/out2/joints.csv"));
  testing_util::JointsH5 a = testing_util::ReadJointsH5(root_ + "/out1/joints.h5");
  testing_util::JointsH5 b = testing_util::ReadJointsH5(root_ + "/out2/joints.h5");
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_EQ(a.frame, b.frame);
  EXPECT_EQ(a.box, b.box);
  EXPECT_EQ(0, memcmp(a.position.data(), b.position.data(), a.position.size() * sizeof(float)));
  EXPECT_EQ(0, memcmp(a.pixel.data(), b.pixel.data(), a.pixel.size() * sizeof(float)));
}

TEST_F(TrackerTest, StoredBackgroundTracksFromFrameOne) {
  const std::string rec = root_ + "/cage";
  std::vector<BlobFrame> truth = testing_util::WriteBlobRecording(rec, 105);
  const std::string bkg = root_ + "/bkg.png";
  cv::imwrite(bkg, cv::Mat(480, 640, CV_16UC1, cv::Scalar(testing_util::kFloorDepth)));
  TrackOptions options = Options(root_ + "/out", 2);
  options.background_path = bkg;
  Tracker tracker(options, Centroid());
  RecordingResult r = tracker.Track(rec, root_ + "/out");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(1, r.first_tracked_frame);
  EXPECT_EQ(104, r.frames_tracked);
  EXPECT_EQ(99, r.frames_without_mouse);  // the empty frames 1..99
  EXPECT_EQ("file", ReadJson(root_ + "/out/summary.json")["background"]["source"]);
}

TEST_F(TrackerTest, VideoHasOneFramePerTrackedFrame) {
  const std::string rec = root_ + "/cage";
  testing_util::WriteBlobRecording(rec, 112);
  TrackOptions options = Options(root_ + "/out", 2);
  options.video = true;
  options.empty_start = true;
  Tracker tracker(options, Centroid());
  ASSERT_TRUE(tracker.Track(rec, root_ + "/out").ok);
  // A later run without video leaves no stale video behind.
  ASSERT_TRUE(fs::exists(root_ + "/out/overlay.mp4"));
  {
    TrackOptions again_options = Options(root_ + "/out2", 1);
    again_options.empty_start = true;
    Tracker again(again_options, Centroid());
    fs::create_directories(root_ + "/out2");
    fs::copy_file(root_ + "/out/overlay.mp4", root_ + "/out2/overlay.mp4");
    ASSERT_TRUE(again.Track(rec, root_ + "/out2").ok);
    EXPECT_FALSE(fs::exists(root_ + "/out2/overlay.mp4"));
  }
  cv::VideoCapture video(root_ + "/out/overlay.mp4");
  ASSERT_TRUE(video.isOpened());
  int count = 0;
  cv::Mat frame;
  while (video.read(frame)) {
    EXPECT_EQ(cv::Size(1280, 480), frame.size());
    ++count;
  }
  EXPECT_EQ(12, count);
}

// Each broken recording is reported with its directory and the file at
// fault; the good recording tracked in the same run is not affected.
TEST_F(TrackerTest, BrokenRecordingsAreReportedAndTheOthersTracked) {
  struct Case {
    const char* name;
    int frames;         // frames written (0: directory not created)
    int break_frame;    // frame replaced by a broken file, or -1
    const char* kind;   // how it is broken
    const char* expected;
  } cases[] = {
      {"missing", 0, -1, "", "directory does not exist"},
      {"empty", -1, -1, "", "no depth frames"},
      {"short", 100, -1, "", "100 depth frames, nothing to track (tracking starts after frame 99)"},
      {"unlearnable", 130, 50, "remove_learning", "only 49 of the 99 frames that teach the background (0-98) are present"},
      {"small", 130, 112, "size", "depth_00112.png: 320 x 240 CV_16UC1 image, expected 640 x 480 CV_16UC1"},
      {"eightbit", 130, 50, "type", "depth_00050.png: 640 x 480 CV_8UC1 image, expected 640 x 480 CV_16UC1"},
      {"garbage", 130, 120, "garbage", "depth_00120.png: cannot be read as an image"},
  };
  StrVec recordings;
  for (const Case& c : cases) {
    const std::string dir = root_ + "/" + c.name;
    if (c.frames < 0) fs::create_directories(dir);
    if (c.frames > 0) testing_util::WriteBlobRecording(dir, c.frames);
    const std::string victim = dir + Utility::AddToStr("/depth_%05d.png", c.break_frame);
    if (std::string(c.kind) == "remove_learning") {
      for (int n = 0; n < c.break_frame; ++n) fs::remove(dir + Utility::AddToStr("/depth_%05d.png", n));
    }
    if (std::string(c.kind) == "size") cv::imwrite(victim, cv::Mat(240, 320, CV_16UC1, cv::Scalar(800)));
    if (std::string(c.kind) == "type") cv::imwrite(victim, cv::Mat(480, 640, CV_8UC1, cv::Scalar(80)));
    if (std::string(c.kind) == "garbage") std::ofstream(victim) << "garbage";
    recordings.push_back(dir);
  }
  recordings.push_back(root_ + "/good");
  testing_util::WriteBlobRecording(root_ + "/good", 110);

  TrackOptions options = Options(root_ + "/out", 2);
  options.empty_start = true;
  Tracker tracker(options, Centroid());
  std::vector<RecordingResult> results = tracker.TrackAll(recordings);
  ASSERT_EQ(recordings.size(), results.size());
  for (size_t i = 0; i + 1 < results.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_FALSE(results[i].ok) << c.name;
    EXPECT_NE(std::string::npos, results[i].error.find("recording " + recordings[i] + ": ")) << results[i].error;
    EXPECT_NE(std::string::npos, results[i].error.find(c.expected)) << c.name << ": " << results[i].error;
  }
  EXPECT_TRUE(results.back().ok) << results.back().error;
  EXPECT_EQ(10, results.back().frames_tracked);
  EXPECT_EQ(root_ + "/out/good", results.back().output_dir);

  // A frame broken while tracking: the frames before it are kept and the
  // summary says what failed.
  nlohmann::json summary = ReadJson(root_ + "/out/small/summary.json");
  EXPECT_EQ("failed", summary["status"]);
  EXPECT_NE(std::string::npos, summary["error"].get<std::string>().find("depth_00112.png"));
  EXPECT_EQ(12, summary["frames_tracked"]);
  EXPECT_EQ(3u + 12u, testing_util::ReadCsv(root_ + "/out/small/joints.csv").size());
}

TEST_F(TrackerTest, BrokenBackgroundFileIsReported) {
  const std::string rec = root_ + "/cage";
  testing_util::WriteBlobRecording(rec, 102);
  struct Case {
    const char* file;
    cv::Mat image;  // written when not empty
    const char* expected;
  } cases[] = {
      {"missing.png", cv::Mat(), "does not exist"},
      {"small.png", cv::Mat(240, 320, CV_16UC1, cv::Scalar(850)), "320 x 240 CV_16UC1 image"},
      {"colour.png", cv::Mat(480, 640, CV_8UC3, cv::Scalar(1, 2, 3)), "640 x 480 CV_8UC3 image"},
  };
  for (const Case& c : cases) {
    TrackOptions options = Options(root_ + "/out", 1);
    options.background_path = root_ + "/" + c.file;
    if (!c.image.empty()) cv::imwrite(options.background_path, c.image);
    Tracker tracker(options, Centroid());
    RecordingResult r = tracker.Track(rec, root_ + "/out");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(std::string::npos, r.error.find(options.background_path + ": " + c.expected)) << r.error;
  }
}

// A stand-in for the forest on mouse-shaped frames: the joints on a line
// along X through the mouse pixels' centroid, the nose 28 mm to the right
// (the true head end), except while the centroid lies between -40 and -10 mm,
// where the estimate has the head at the tail.
class LineEstimator : public JointEstimator_ {
 public:
  void Estimate(const cv::Mat& depth, const ThinParts&, float, JointSample samples[kTopJointNum],
                std::vector<Ogre::Vector3>* joints, std::vector<Ogre::Vector3>* points) override {
    const cv::Moments m = cv::moments(depth != kBkgDepth, true);
    const double u = m.m10 / m.m00, v = m.m01 / m.m00, d = testing_util::kFloorDepth - 25;
    const double x = (u - kCx) * d / kFx, y = (v - kCy) * d / kFy;
    const double sign = x >= -40 && x < -10 ? -1 : 1;
    for (int k = 0; k < kTopJointNum; ++k) {
      const double along = sign * (k == 11 ? 28.0 : k == 6 ? -25.0 : 20.0 - 4.0 * k);
      samples[k].found = true;
      samples[k].camera_mm = cv::Point3f(x + along, y, d);
      samples[k].pixel = cv::Point2f((x + along) * kFx / d + kCx, v);
      samples[k].likelihood = 0.5f;
    }
    if (joints != nullptr) joints->assign(kJointNum, Ogre::Vector3::ZERO);
    if (points != nullptr) points->clear();
  }
};

// Frames 0..99 the empty floor, then a mouse-shaped body (with a tail the
// extraction leaves) walking along X at 2 mm per frame from X = -80 mm.
void WriteMouseRecording(const std::string& dir, int frames) {
  fs::create_directories(dir);
  const cv::Mat color(480, 640, CV_8UC3, cv::Scalar(40, 90, 60));
  for (int n = 0; n < frames; ++n) {
    cv::Mat depth(480, 640, CV_16UC1, cv::Scalar(testing_util::kFloorDepth));
    if (n >= 100) {
      testing_util::MouseShape shape;
      shape.floor_mm = testing_util::kFloorDepth;
      shape.centre_mm = cv::Point2f(-80 + 2.0f * (n - 100), 10);
      shape.tail_px = 4;
      cv::Rect box;
      const cv::Mat mouse = testing_util::RenderMouse(shape, &box);
      mouse.copyTo(depth, mouse != testing_util::kNotMouse);
    }
    cv::imwrite(dir + Utility::AddToStr("/depth_%05d.png", n), depth);
    cv::imwrite(dir + Utility::AddToStr("/color_%05d.png", n), color);
  }
}

// The orientation pass turns the estimates that have the head at the tail,
// says so in joints.h5 and summary.json, and can be switched off.
TEST_F(TrackerTest, OrientationPassTurnsEstimatesRound) {
  const std::string rec = root_ + "/cage";
  WriteMouseRecording(rec, 160);
  std::vector<bool> wrong(60, false);  // nose behind the tail base without the pass
  for (bool pass : {false, true}) {
    const std::string out = root_ + (pass ? "/on" : "/off");
    TrackOptions options = Options(out, 2);
    options.orientation_pass = pass;
    options.empty_start = true;
    Tracker tracker(options, [] { return std::make_unique<LineEstimator>(); });
    RecordingResult r = tracker.Track(rec, out);
    ASSERT_TRUE(r.ok) << r.error;
    auto rows = testing_util::ReadCsv(out + "/joints.csv");
    testing_util::JointsH5 h5 = testing_util::ReadJointsH5(out + "/joints.h5");
    ASSERT_TRUE(h5.ok);
    ASSERT_EQ(3u + 60u, rows.size());
    for (int i = 0; i < 60; ++i) {
      const double tail_x = std::stod(rows[3 + i][1 + 6 * 6]), nose_x = std::stod(rows[3 + i][1 + 11 * 6]);
      if (!pass) wrong[i] = nose_x < tail_x;
      EXPECT_GT(nose_x, pass ? tail_x : -1e9) << i;
      EXPECT_EQ(pass && wrong[i], h5.turned_round[i] == 1) << i;
      EXPECT_NEAR(std::stod(rows[3 + i][1 + 11 * 6 + 3]), nose_x * kFx / (testing_util::kFloorDepth - 25) + kCx, 1e-2);
    }
    const int turned = static_cast<int>(std::count(wrong.begin(), wrong.end(), true));
    EXPECT_NEAR(15, turned, 1);  // 30 mm of the walk at 2 mm a frame
    nlohmann::json summary = ReadJson(out + "/summary.json");
    EXPECT_EQ(pass, summary["orientation_pass"]["on"]);
    EXPECT_EQ(pass ? turned : 0, summary["orientation_pass"]["frames_turned_round"]);
  }
}

// Ctrl-C in the middle of a recording: the estimator raises SIGINT itself
// after a number of frames. The frames tracked up to then are written whole
// (readable CSV and HDF5, the pass run over them), the summary says
// "interrupted", and the next recording is not started.
class InterruptingEstimator : public CentroidEstimator {
 public:
  explicit InterruptingEstimator(std::atomic<int>* calls) : calls_(calls) {}
  void Estimate(const cv::Mat& depth, const ThinParts& thin_parts, float, JointSample samples[kTopJointNum],
                std::vector<Ogre::Vector3>* joints, std::vector<Ogre::Vector3>* points) override {
    if (++*calls_ == 20) std::raise(SIGINT);
    CentroidEstimator::Estimate(depth, thin_parts, 0, samples, joints, points);
  }

 private:
  std::atomic<int>* calls_;
};

TEST_F(TrackerTest, InterruptionWritesWhatWasTrackedAndStops) {
  const std::string first = root_ + "/cage1", second = root_ + "/cage2";
  testing_util::WriteBlobRecording(first, 400);
  testing_util::WriteBlobRecording(second, 150);
  std::atomic<int> calls{0};
  Tracker tracker(Options(root_ + "/out", 2),
                  [&calls] { return std::make_unique<InterruptingEstimator>(&calls); });
  ClearStopRequest();
  InstallInterruptHandler();
  const std::vector<RecordingResult> results = tracker.TrackAll({first, second});
  const bool stopped = StopRequested();
  ClearStopRequest();
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  ASSERT_TRUE(stopped);

  ASSERT_EQ(1u, results.size());  // cage2 never started
  const RecordingResult& r = results[0];
  EXPECT_FALSE(r.ok);
  EXPECT_NE(std::string::npos, r.error.find("interrupted")) << r.error;
  // Frames in flight when the signal came are finished; no new ones start.
  EXPECT_GE(r.frames_tracked, 18);
  EXPECT_LT(r.frames_tracked, 300);
  const std::string out = root_ + "/out/cage1";
  const auto rows = testing_util::ReadCsv(out + "/joints.csv");
  ASSERT_EQ(3u + r.frames_tracked, rows.size());
  for (size_t i = 3; i < rows.size(); ++i) ASSERT_EQ(rows[3].size(), rows[i].size()) << "row " << i;
  const testing_util::JointsH5 h5 = testing_util::ReadJointsH5(out + "/joints.h5");
  ASSERT_TRUE(h5.ok);
  EXPECT_EQ(static_cast<size_t>(r.frames_tracked), h5.frame.size());
  const nlohmann::json summary = ReadJson(out + "/summary.json");
  EXPECT_EQ("interrupted", summary["status"]);
  EXPECT_EQ(r.frames_tracked, summary["frames_tracked"]);
  EXPECT_FALSE(fs::exists(root_ + "/out/cage2"));
}

TEST(TrackerOutputDirsTest, OneSubdirectoryPerRecordingWhenSeveral) {
  EXPECT_EQ(StrVec({"out"}), Tracker::OutputDirs({"a/cage1"}, "out"));
  EXPECT_EQ(StrVec({"out/cage1", "out/cage2", "out/cage1_2", "out/day3"}),
            Tracker::OutputDirs({"a/cage1", "a/cage2/", "b/cage1", "/data/day3"}, "out"));
}


// A blob sitting at one spot for frames [0, still), then walking without gaps.
std::vector<BlobFrame> StillThenWalking(int frames, int still) {
  std::vector<BlobFrame> truth(frames);
  for (int n = 0; n < frames; ++n) {
    truth[n].has_mouse = true;
    const int k = std::max(0, n - still + 1);
    truth[n].centre = cv::Point(200 + (k * 5) % 300, 200 + (k * 2) % 150);
  }
  return truth;
}

// The usual start of a real session: the mouse is in the cage from the first
// frame and sits still at first. Still for a third of the recording, it never
// enters the background; still for most of it, the background holds it: the
// run says so, names the frames and puts the floor back under it. Either way
// every frame is tracked.
TEST_F(TrackerTest, MouseInTheCageFromTheFirstFrame) {
  struct Case {
    int frames, still;
    bool warned;
  } cases[] = {{300, 100, false}, {200, 40, false}, {250, 180, true}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.frames) + "_" + std::to_string(c.still);
    const std::string rec = root_ + "/rec" + name, out = root_ + "/out" + name;
    const std::vector<BlobFrame> truth = StillThenWalking(c.frames, c.still);
    testing_util::WriteBlobFrames(rec, truth);
    Tracker tracker(Options(out, 2), Centroid());
    const RecordingResult r = tracker.Track(rec, out);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(0, r.first_tracked_frame);
    const nlohmann::json summary = ReadJson(out + "/summary.json");
    const nlohmann::json& still = summary["background"]["still_body"];
    EXPECT_EQ(c.warned, still["found"].get<bool>()) << name;
    EXPECT_EQ(c.warned, !summary["warnings"].empty()) << name;
    if (c.warned) {
      // The frames named lie in the still part; the walking frames are tracked.
      ASSERT_FALSE(still["frames"].empty());
      EXPECT_LE(still["frames"].back()[1].get<int>(), c.still + 5);  // its first steps overlap the spot
      EXPECT_GE(still["frames"].back()[1].get<int>(), c.still - 10);
      EXPECT_NE(std::string::npos, r.warning.find("sat still")) << r.warning;
      EXPECT_GT(still["floor_restored_px"].get<int>(), 600);
    }
    EXPECT_EQ(0, r.frames_without_mouse) << name;
    const testing_util::JointsH5 h5 = testing_util::ReadJointsH5(out + "/joints.h5");
    ASSERT_EQ(static_cast<size_t>(c.frames), h5.frame.size());
    for (int n = 0; n < c.frames; ++n) {
      ASSERT_NEAR(truth[n].centre.x, h5.pixel[n * 24], 1e-3) << name << " frame " << n;
    }
  }
}

// Seen from above, a rearing mouse shows a small footprint: once found, a
// region next to it is kept down to the lower floor; the same small region
// elsewhere on an empty cage is never a mouse.
TEST_F(TrackerTest, FoundMouseIsKeptWhenItTurnsSmall) {
  const int radius_small = 10;  // about 300 pixels, under the discovery area
  std::vector<BlobFrame> truth(160);
  for (int n = 0; n < 160; ++n) {
    BlobFrame& f = truth[n];
    f.has_mouse = n >= 100;
    f.centre = cv::Point(300 + (n - 100), 240);
    if (n >= 120 && n < 140) f.radius = radius_small;  // rearing
    if (n >= 20 && n < 40) f = BlobFrame{true, cv::Point(100, 100), radius_small};  // a small blob, no mouse yet
  }
  testing_util::WriteBlobFrames(root_ + "/rec", truth);
  Tracker tracker(Options(root_ + "/out", 2), Centroid());
  const RecordingResult r = tracker.Track(root_ + "/rec", root_ + "/out");
  ASSERT_TRUE(r.ok) << r.error;
  const testing_util::JointsH5 h5 = testing_util::ReadJointsH5(root_ + "/out/joints.h5");
  ASSERT_EQ(160u, h5.frame.size());
  for (int n = 0; n < 160; ++n) EXPECT_EQ(n >= 100, h5.has_mouse[n] == 1) << "frame " << n;
}

// The estimator is handed what the extraction's opening cut off the mouse:
// a tail 2 pixels wide comes back to its end, in every frame.
class TailEndEstimator : public CentroidEstimator {
 public:
  explicit TailEndEstimator(std::vector<int>* ends) : ends_(ends) {}
  void Estimate(const cv::Mat& depth, const ThinParts& thin_parts, float, JointSample samples[kTopJointNum],
                std::vector<Ogre::Vector3>* joints, std::vector<Ogre::Vector3>* points) override {
    int end = -1;  // the rightmost column of the thin parts
    for (const DepthPixel& p : thin_parts) end = std::max(end, p.col);
    ends_->push_back(end);
    CentroidEstimator::Estimate(depth, thin_parts, 0, samples, joints, points);
  }

 private:
  std::vector<int>* ends_;
};

TEST_F(TrackerTest, EstimatorSeesTheThinTailTheExtractionCut) {
  const int tail = 30, radius = testing_util::kBlobRadius;
  std::vector<BlobFrame> frames(40);
  for (int n = 0; n < 40; ++n) frames[n] = BlobFrame{true, cv::Point(200 + 5 * n, 240), radius, tail};
  testing_util::WriteBlobFrames(root_ + "/rec", frames);
  std::vector<int> ends;  // one worker: in frame order
  Tracker tracker(Options(root_ + "/out", 1), [&ends] { return std::make_unique<TailEndEstimator>(&ends); });
  ASSERT_TRUE(tracker.Track(root_ + "/rec", root_ + "/out").ok);
  ASSERT_EQ(ends.size(), frames.size());
  for (size_t n = 0; n < ends.size(); ++n) EXPECT_EQ(ends[n], frames[n].centre.x + radius + tail) << "frame " << n;
}

// The estimator is handed the floor's depth under the mouse, learned from the
// empty frames (the end classifier measures heights from it).
class FloorEstimator : public CentroidEstimator {
 public:
  explicit FloorEstimator(std::vector<float>* floors) : floors_(floors) {}
  void Estimate(const cv::Mat& depth, const ThinParts& thin_parts, float floor_depth_mm,
                JointSample samples[kTopJointNum], std::vector<Ogre::Vector3>* joints,
                std::vector<Ogre::Vector3>* points) override {
    floors_->push_back(floor_depth_mm);
    CentroidEstimator::Estimate(depth, thin_parts, 0, samples, joints, points);
  }

 private:
  std::vector<float>* floors_;
};

TEST_F(TrackerTest, EstimatorIsHandedTheFloorUnderTheMouse) {
  testing_util::WriteBlobRecording(root_ + "/rec", 130);
  std::vector<float> floors;
  Tracker tracker(Options(root_ + "/out", 1), [&floors] { return std::make_unique<FloorEstimator>(&floors); });
  ASSERT_TRUE(tracker.Track(root_ + "/rec", root_ + "/out").ok);
  ASSERT_FALSE(floors.empty());
  for (float floor : floors) EXPECT_EQ(floor, testing_util::kFloorDepth);
}

// Ctrl-C at several points, then --resume: the files are those of a run that
// was never interrupted.
TEST_F(TrackerTest, InterruptedRunResumesToTheSameFiles) {
  const std::string rec = root_ + "/cage";
  testing_util::WriteBlobRecording(rec, 260);
  {
    Tracker tracker(Options(root_ + "/whole", 2), Centroid());
    ASSERT_TRUE(tracker.Track(rec, root_ + "/whole").ok);
  }
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const testing_util::JointsH5 whole = testing_util::ReadJointsH5(root_ + "/whole/joints.h5");
  for (int stop_at : {1, 40, 120}) {  // of the 144 frames with a mouse
    const std::string out = root_ + "/stopped" + std::to_string(stop_at);
    std::atomic<int> calls{20 - stop_at};  // SIGINT at the estimator's call number stop_at
    {
      Tracker tracker(Options(out, 2), [&calls] { return std::make_unique<InterruptingEstimator>(&calls); });
      ClearStopRequest();
      InstallInterruptHandler();
      const RecordingResult r = tracker.Track(rec, out);
      ClearStopRequest();
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGTERM, SIG_DFL);
      ASSERT_FALSE(r.ok) << stop_at;
      EXPECT_EQ("interrupted", ReadJson(out + "/summary.json")["status"]);
      EXPECT_TRUE(fs::exists(out + "/.track_state"));
    }
    TrackOptions options = Options(out, 2);
    options.resume = true;
    Tracker tracker(options, Centroid());
    const RecordingResult r = tracker.Track(rec, out);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_GT(r.frames_resumed, 0) << stop_at;
    EXPECT_EQ(bytes(root_ + "/whole/joints.csv"), bytes(out + "/joints.csv")) << stop_at;
    EXPECT_EQ(bytes(root_ + "/whole/trajectory.png"), bytes(out + "/trajectory.png")) << stop_at;
    const testing_util::JointsH5 h5 = testing_util::ReadJointsH5(out + "/joints.h5");
    EXPECT_EQ(whole.frame, h5.frame);
    EXPECT_EQ(whole.box, h5.box);
    EXPECT_EQ(0, memcmp(whole.position.data(), h5.position.data(), whole.position.size() * sizeof(float)));
    EXPECT_FALSE(fs::exists(out + "/.track_state"));
  }
}

}  // namespace
}  // namespace Tracking
