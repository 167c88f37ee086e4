// The replay camera driven through the real OpenNI2 runtime, which loads the
// driver from the openni2/ folder beside this test program.
#include <OpenNI.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "util/test_config.h"

namespace {

using openni::OpenNI;
using openni::VideoFrameRef;
using openni::VideoStream;

// Checks the camera from outside, through OpenNI's public calls and the MP_REPLAY_* environment
// variables. A test writes numbered PNG files into a temporary directory, sets the variables,
// initialises OpenNI, and then compares delivered frames with the same generated images. What the
// driver should serve is worked out from the frame index, not from the number of reads, because a
// slow reader may skip slots. The fixture owns the device and both streams. Since the environment
// and OpenNI are shared by the whole process, a test that needs several configurations shuts
// everything down between passes.
const char* const kVariables[] = {
    "MP_REPLAY_CONFIG",      "MP_REPLAY_DIR",         "MP_REPLAY_FPS",    "MP_REPLAY_DEPTH_PATTERN",
    "MP_REPLAY_COLOR_PATTERN", "MP_REPLAY_AT_END",    "MP_REPLAY_DEPTH_FORMAT", "MP_REPLAY_FAULTS",
    "MP_REPLAY_COLOR_FORMAT", "MP_REPLAY_STALL",     "MP_REPLAY_STALL_AFTER", "MP_REPLAY_STALL_MS",
    "MP_REPLAY_DROP_EVERY"};

using Vars = std::map<std::string, std::string>;

// Frame n of the generated recording: depth rises to the right and down and
// with n (so frames and a mirrored frame differ); colour channels differ too.
cv::Mat DepthFor(int n) {
  // The values stay small: frame 3 ends at 500 + 21 + 639 + 119 = 1279 in its last pixel, so even
  // ten times as much still fits in 16 bits. Neighbouring columns differ by 1, which is what lets
  // a mirrored row be told apart.
  cv::Mat depth(480, 640, CV_16UC1);
  for (int r = 0; r < depth.rows; ++r)
    for (int c = 0; c < depth.cols; ++c) depth.at<uint16_t>(r, c) = static_cast<uint16_t>(500 + 7 * n + c + r / 4);
  return depth;
}

cv::Mat BgrFor(int n) {
  // Blue carries the frame number, green the column and red the row, so swapped channels show up.
  // Green reaches 639 / 3 = 213 and red 479 / 2 = 239, both within a byte; blue stays within one
  // up to frame 25.
  cv::Mat color(480, 640, CV_8UC3);
  for (int r = 0; r < color.rows; ++r)
    for (int c = 0; c < color.cols; ++c) color.at<cv::Vec3b>(r, c) = cv::Vec3b(10 * n, c / 3, r / 2);
  return color;
}

// Size and type are compared first because cv::norm throws on matrices that do not match. NORM_INF
// is the largest single difference, so 0 means that every value is equal.
bool Same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The inner Mat only points at the frame's memory; clone() makes the copy that may outlive the
// frame. No row stride is passed, so this relies on rows packed without padding, 1280 bytes for
// 640 depth pixels.
cv::Mat DepthOf(const VideoFrameRef& frame) {
  return cv::Mat(frame.getHeight(), frame.getWidth(), CV_16UC1, const_cast<void*>(frame.getData())).clone();
}

// Channels stay in the order the stream delivers them, so an expected image read or generated as
// BGR has to be converted before the comparison.
cv::Mat RgbOf(const VideoFrameRef& frame) {
  return cv::Mat(frame.getHeight(), frame.getWidth(), CV_8UC3, const_cast<void*>(frame.getData())).clone();
}

class ReplayCameraTest : public ::testing::Test {
 protected:
  // Clears what the shell or an earlier test left in the environment, since Initialize only adds
  // variables. A new driver variable used by a test belongs in kVariables too, or its value leaks
  // into the tests that follow.
  void SetUp() override {
    for (const char* name : kVariables) unsetenv(name);
    dir_ = testing_util::MakeTempDir();
  }

  // Goes from the inside out: streams, then their device, then the runtime. Tests that loop over
  // settings also call it at the end of a pass, so it must cope with running again on objects that
  // are already closed.
  void TearDown() override {
    depth_.destroy();
    color_.destroy();
    device_.close();
    OpenNI::shutdown();
  }

  // PNG is lossless and keeps 16-bit depth, which is why tests can demand exact equality. A
  // failing ASSERT leaves only this method; a caller that must stop as well wraps the call in
  // ASSERT_NO_FATAL_FAILURE.
  void WriteCapture(int frames) {
    for (int n = 0; n < frames; ++n) {
      ASSERT_TRUE(cv::imwrite(Path("depth_%05d.png", n), DepthFor(n)));
      ASSERT_TRUE(cv::imwrite(Path("color_%05d.png", n), BgrFor(n)));
    }
  }

  // The pattern must hold exactly one int conversion: "depth_%05d.png" with 2 gives
  // "depth_00002.png" under dir_. Names longer than 63 characters would be cut.
  std::string Path(const char* pattern, int n) const {
    char name[64];
    std::snprintf(name, sizeof(name), pattern, n);
    return dir_ + "/" + name;
  }

  // Sets the variables (MP_REPLAY_DIR is the capture unless vars say otherwise;
  // an empty value leaves a variable unset) and initialises OpenNI.
  void Initialize(Vars vars) {
    // emplace does nothing when the key exists, so a test that names MP_REPLAY_DIR itself keeps
    // its own value. Taking vars by value leaves the caller's map unchanged.
    vars.emplace("MP_REPLAY_DIR", dir_);
    for (const auto& [name, value] : vars)
      if (!value.empty()) setenv(name.c_str(), value.c_str(), 1);
    // Comes after the loop so that the driver finds the variables in place when the runtime loads
    // it.
    ASSERT_EQ(OpenNI::initialize(), openni::STATUS_OK) << OpenNI::getExtendedError();
  }

  // Initialises, opens the device and starts both streams.
  void StartBoth(const Vars& vars) {
    // ASSERT macros only return from the function they stand in. Without this wrapper a failed
    // Initialize would be recorded and the device opened all the same; callers wrap StartBoth for
    // the same reason.
    ASSERT_NO_FATAL_FAILURE(Initialize(vars));
    ASSERT_EQ(device_.open(openni::ANY_DEVICE), openni::STATUS_OK) << OpenNI::getExtendedError();
    ASSERT_EQ(depth_.create(device_, openni::SENSOR_DEPTH), openni::STATUS_OK) << OpenNI::getExtendedError();
    ASSERT_EQ(color_.create(device_, openni::SENSOR_COLOR), openni::STATUS_OK) << OpenNI::getExtendedError();
    ASSERT_EQ(depth_.start(), openni::STATUS_OK) << OpenNI::getExtendedError();
    ASSERT_EQ(color_.start(), openni::STATUS_OK) << OpenNI::getExtendedError();
  }

  // Waits for the stream's next frame, as the live program does.
  static openni::Status ReadNext(VideoStream& stream, VideoFrameRef* frame, int timeout_ms = 2000) {
    VideoStream* streams[] = {&stream};
    int ready = -1;
    openni::Status status = OpenNI::waitForAnyStream(streams, 1, &ready, timeout_ms);
    if (status != openni::STATUS_OK) return status;
    return stream.readFrame(frame);
  }

  std::string dir_;
  openni::Device device_;
  VideoStream depth_;
  VideoStream color_;
};

TEST_F(ReplayCameraTest, NoDirectoryMeansNoDevice) {
  for (const char* dir : {"", "unset"}) {
    if (std::string(dir) == "unset") {
      unsetenv("MP_REPLAY_DIR");
    } else {
      setenv("MP_REPLAY_DIR", dir, 1);
    }
    // Called directly because the fixture's Initialize would fill in dir_. Initialising is
    // expected to succeed even with nothing to replay; only the device list is empty and the open
    // fails.
    ASSERT_EQ(OpenNI::initialize(), openni::STATUS_OK) << OpenNI::getExtendedError();
    openni::Array<openni::DeviceInfo> devices;
    OpenNI::enumerateDevices(&devices);
    EXPECT_EQ(devices.getSize(), 0);
    EXPECT_NE(device_.open(openni::ANY_DEVICE), openni::STATUS_OK);
    EXPECT_NE(std::string(OpenNI::getExtendedError()).find("no devices found"), std::string::npos)
        << OpenNI::getExtendedError();
    // The next pass changes the environment, so the runtime has to be started afresh for it.
    OpenNI::shutdown();
  }
}

TEST_F(ReplayCameraTest, DeviceOffersOneModePerSensorAndRegistration) {
  WriteCapture(1);
  ASSERT_NO_FATAL_FAILURE(Initialize({}));
  ASSERT_EQ(device_.open(openni::ANY_DEVICE), openni::STATUS_OK) << OpenNI::getExtendedError();
  EXPECT_EQ(std::string(device_.getDeviceInfo().getUri()), "replay:" + dir_);

  struct Expected { openni::SensorType type; openni::PixelFormat format; };
  for (const Expected& e : {Expected{openni::SENSOR_DEPTH, openni::PIXEL_FORMAT_DEPTH_1_MM},
                            Expected{openni::SENSOR_COLOR, openni::PIXEL_FORMAT_RGB888}}) {
    ASSERT_TRUE(device_.hasSensor(e.type));
    const openni::Array<openni::VideoMode>& modes = device_.getSensorInfo(e.type)->getSupportedVideoModes();
    // Fatal, because modes[0] is read next. Exactly one mode means that a program has no other to
    // pick.
    ASSERT_EQ(modes.getSize(), 1);
    EXPECT_EQ(modes[0].getPixelFormat(), e.format);
    EXPECT_EQ(modes[0].getResolutionX(), 640);
    EXPECT_EQ(modes[0].getResolutionY(), 480);
    EXPECT_EQ(modes[0].getFps(), 30);
  }
  EXPECT_FALSE(device_.hasSensor(openni::SENSOR_IR));

  EXPECT_TRUE(device_.isImageRegistrationModeSupported(openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR));
  EXPECT_EQ(device_.getImageRegistrationMode(), openni::IMAGE_REGISTRATION_OFF);
  EXPECT_EQ(device_.setImageRegistrationMode(openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR), openni::STATUS_OK);
  EXPECT_EQ(device_.getImageRegistrationMode(), openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR);

  ASSERT_EQ(depth_.create(device_, openni::SENSOR_DEPTH), openni::STATUS_OK);
  // This is a copy, so setFps(60) below alters only the request. The refused request must leave
  // the stream at its 30 frames per second.
  openni::VideoMode mode = device_.getSensorInfo(openni::SENSOR_DEPTH)->getSupportedVideoModes()[0];
  EXPECT_EQ(depth_.setVideoMode(mode), openni::STATUS_OK);
  mode.setFps(60);
  EXPECT_NE(depth_.setVideoMode(mode), openni::STATUS_OK);
  EXPECT_EQ(depth_.getVideoMode().getFps(), 30);
  // Angles are in radians: 2 * atan(320 / 583.28) is about 1.004 and 2 * atan(240 / 579.41) about
  // 0.785.
  EXPECT_NEAR(depth_.getHorizontalFieldOfView(), 2 * std::atan(320 / 583.28), 1e-3);
  EXPECT_NEAR(depth_.getVerticalFieldOfView(), 2 * std::atan(240 / 579.41), 1e-3);
  EXPECT_EQ(depth_.getMaxPixelValue(), 10000);
  EXPECT_FALSE(depth_.getMirroringEnabled());
}

// Depth frames equal the files, colour frames are the files in RGB order, and
// the frame numbers, indices and timestamps follow the replay clock.
TEST_F(ReplayCameraTest, StreamsServeTheRecording) {
  WriteCapture(4);
  ASSERT_NO_FATAL_FAILURE(StartBoth({}));
  // Starts below 0 so that a first frame with index 0 counts as an advance.
  int last_depth = -1;
  // Six reads of four files force a wrap: the depth index rises each time, so the sixth is at
  // least 5, which is file 1 again.
  for (int i = 0; i < 6; ++i) {
    VideoFrameRef depth, color;
    ASSERT_EQ(ReadNext(depth_, &depth), openni::STATUS_OK) << OpenNI::getExtendedError();
    ASSERT_EQ(ReadNext(color_, &color), openni::STATUS_OK) << OpenNI::getExtendedError();

    EXPECT_GT(depth.getFrameIndex(), last_depth);
    last_depth = depth.getFrameIndex();
    EXPECT_EQ(depth.getVideoMode().getPixelFormat(), openni::PIXEL_FORMAT_DEPTH_1_MM);
    EXPECT_EQ(depth.getStrideInBytes(), 640 * 2);
    EXPECT_EQ(depth.getSensorType(), openni::SENSOR_DEPTH);
    // Microseconds, computed from the index and not summed from rounded periods, so no error
    // builds up: index 4 gives 133333 and index 5 gives 166667.
    EXPECT_EQ(depth.getTimestamp(), static_cast<uint64_t>(std::llround(depth.getFrameIndex() * 1e6 / 30)));
    EXPECT_TRUE(Same(DepthOf(depth), DepthFor(depth.getFrameIndex() % 4))) << "frame " << depth.getFrameIndex();

    EXPECT_EQ(color.getVideoMode().getPixelFormat(), openni::PIXEL_FORMAT_RGB888);
    EXPECT_EQ(color.getStrideInBytes(), 640 * 3);
    EXPECT_EQ(color.getSensorType(), openni::SENSOR_COLOR);
    cv::Mat rgb;
    cv::cvtColor(BgrFor(color.getFrameIndex() % 4), rgb, cv::COLOR_BGR2RGB);
    EXPECT_TRUE(Same(RgbOf(color), rgb)) << "frame " << color.getFrameIndex();
  }
}

TEST_F(ReplayCameraTest, FrameRateFollowsSetting) {
  WriteCapture(2);
  for (int fps : {10, 60}) {
    SCOPED_TRACE(fps);
    // The variable set in the previous pass is still there, and setenv overwrites it with this
    // pass's rate.
    ASSERT_NO_FATAL_FAILURE(StartBoth({{"MP_REPLAY_FPS", std::to_string(fps)}}));
    EXPECT_EQ(depth_.getVideoMode().getFps(), fps);
    VideoFrameRef first, last;
    ASSERT_EQ(ReadNext(depth_, &first), openni::STATUS_OK);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_EQ(ReadNext(depth_, &last), openni::STATUS_OK);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int frames = last.getFrameIndex() - first.getFrameIndex();
    EXPECT_EQ(last.getTimestamp() - first.getTimestamp(), static_cast<uint64_t>(std::llround(frames * 1e6 / fps)));
    // Loose: the slots follow the wall clock, a loaded machine only shifts them.
    EXPECT_GT(frames, 0.5 * fps * seconds);
    // For 10 frames per second and 0.6 s the bounds are more than 3 and fewer than 11 frames. The
    // extra 2 allows for slots cut at either end of the interval.
    EXPECT_LT(frames, 1.5 * fps * seconds + 2);
    TearDown();
  }
}

TEST_F(ReplayCameraTest, RecordingLoopsOrHoldsItsLastFrame) {
  WriteCapture(3);
  for (const char* at_end : {"loop", "hold"}) {
    SCOPED_TRACE(at_end);
    ASSERT_NO_FATAL_FAILURE(StartBoth({{"MP_REPLAY_FPS", "100"}, {"MP_REPLAY_AT_END", at_end}}));
    VideoFrameRef frame;
    do {
      ASSERT_EQ(ReadNext(depth_, &frame), openni::STATUS_OK);
      const int index = frame.getFrameIndex();
      // Index 7 of three files is file 7 % 3 = 1 when looping and file 2 when holding. The loop
      // runs until index 8 or later, well past the end of the recording.
      const int number = std::string(at_end) == "loop" ? index % 3 : std::min(index, 2);
      EXPECT_TRUE(Same(DepthOf(frame), DepthFor(number))) << "frame " << index;
    } while (frame.getFrameIndex() < 8);
    TearDown();
  }
}

// A camera that loses frames: every third index never arrives, on either
// stream, and the frames around the gap are still the files of their slots.
TEST_F(ReplayCameraTest, DroppedFramesAreGapsInTheIndex) {
  WriteCapture(4);
  ASSERT_NO_FATAL_FAILURE(StartBoth({{"MP_REPLAY_FPS", "100"}, {"MP_REPLAY_DROP_EVERY", "3"}}));
  for (VideoStream* stream : {&depth_, &color_}) {
    VideoFrameRef frame;
    do {
      ASSERT_EQ(ReadNext(*stream, &frame), openni::STATUS_OK);
      // With every third slot lost, indices 2, 5, 8 and 11 are the gaps.
      EXPECT_NE(2, frame.getFrameIndex() % 3) << "frame " << frame.getFrameIndex();
      if (stream == &depth_) {
        // A lost slot does not shift the files after it: index 3 still shows file 3, and index 4
        // wraps to file 0.
        EXPECT_TRUE(Same(DepthOf(frame), DepthFor(frame.getFrameIndex() % 4)));
      }
    } while (frame.getFrameIndex() < 12);
  }
}

TEST_F(ReplayCameraTest, MirroringFlipsFrames) {
  // With a single file every slot shows the same picture, so the expected image does not depend on
  // which index is read.
  WriteCapture(1);
  ASSERT_NO_FATAL_FAILURE(StartBoth({{"MP_REPLAY_FPS", "100"}}));
  ASSERT_EQ(depth_.setMirroringEnabled(true), openni::STATUS_OK);
  EXPECT_TRUE(depth_.getMirroringEnabled());
  cv::Mat flipped;
  // Flip code 1 swaps left and right: the first pixel of the top row becomes 500 + 639 = 1139.
  cv::flip(DepthFor(0), flipped, 1);
  VideoFrameRef frame;
  // A frame loaded before the switch may still be on its way.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ReadNext(depth_, &frame), openni::STATUS_OK);
  EXPECT_TRUE(Same(DepthOf(frame), flipped));
}

// Programs leave the camera streaming and end with exit(): the process must
// end cleanly whatever the driver's threads are doing at that moment.
TEST_F(ReplayCameraTest, ExitWhileStreamingIsClean) {
  WriteCapture(2);
  // In this style the child process starts the test program anew and runs this test from its
  // beginning up to EXPECT_EXIT, instead of forking a process that may already have threads. SetUp
  // and WriteCapture therefore run in the child too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::exit runs exit handlers and static destructors but not TearDown or the fixture's
  // destructor, so the streams are still running when the process ends. Code 7 cannot be mistaken
  // for an ordinary pass or failure; a crash or another code fails the test.
  EXPECT_EXIT(
      {
        StartBoth({{"MP_REPLAY_FPS", "500"}});
        VideoFrameRef frame;
        for (int i = 0; i < 5; ++i) ReadNext(depth_, &frame);
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

// Walks the live program's camera start-up and reports the first step that fails.
struct StartUpCase {
  const char* name;
  // Values may contain $DIR, which stands for the test's temporary directory.
  Vars vars;
  // Number of frame pairs written beforehand; 0 leaves the directory without any.
  int frames;
  // Compared with the whole text StartUp returns, including a registration note in front.
  const char* outcome;
  const char* error;  // part of OpenNI's extended error after the failing step
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in StartUpCase's namespace.
// Failures then show the case name instead of raw bytes.
void PrintTo(const StartUpCase& c, std::ostream* os) { *os << c.name; }

// Reuses the fixture's streams, device and clean-up, and adds one table row as the parameter of
// each run.
class ReplayStartUpTest : public ReplayCameraTest, public ::testing::WithParamInterface<StartUpCase> {
 protected:
  // Returns at the first fatal step, with no OpenNI call after it, so the extended error still
  // belongs to that step. Registration is different: its trouble is only noted and start-up goes
  // on, giving for example "registration set failed, streaming".
  std::string StartUp() {
    using openni::STATUS_OK;
    std::string notes;
    if (device_.open(openni::ANY_DEVICE) != STATUS_OK) return "open failed";
    if (!device_.hasSensor(openni::SENSOR_DEPTH)) return "no depth sensor";
    if (depth_.create(device_, openni::SENSOR_DEPTH) != STATUS_OK) return "depth create failed";
    if (!device_.hasSensor(openni::SENSOR_COLOR)) return "no color sensor";
    if (color_.create(device_, openni::SENSOR_COLOR) != STATUS_OK) return "color create failed";
    if (!device_.isImageRegistrationModeSupported(openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR)) {
      notes = "registration unsupported, ";
    } else if (device_.setImageRegistrationMode(openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR) != STATUS_OK) {
      notes = "registration set failed, ";
      // Kept at once because the steps that follow make more OpenNI calls, which may replace the
      // text.
      error_ = OpenNI::getExtendedError();
    }
    if (depth_.start() != STATUS_OK) return "depth start failed";
    if (color_.start() != STATUS_OK) return "color start failed";
    VideoFrameRef depth, color;
    if (ReadNext(depth_, &depth) != STATUS_OK || ReadNext(color_, &color) != STATUS_OK) return notes + "no frames";
    return notes + "streaming";
  }
  std::string error_;
};

TEST_P(ReplayStartUpTest, FaultStopsTheRightStep) {
  const StartUpCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(WriteCapture(c.frames));
  // The table is built before any temporary directory exists, so its texts carry $DIR, four
  // characters, and the first one found is replaced here. The expected error goes through the same
  // step as the variables.
  auto with_dir = [this](std::string text) {
    const size_t at = text.find("$DIR");
    if (at != std::string::npos) text.replace(at, 4, dir_);
    return text;
  };
  Vars vars = c.vars;
  for (auto& [name, value] : vars) value = with_dir(value);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // driver reads it. The capture lies beside it, so "dir = ." has to mean the settings file's own
  // folder for this case to stream.
  if (c.vars.count("MP_REPLAY_CONFIG")) std::ofstream(dir_ + "/replay.conf") << "dir = .\nfps = 50\n";
  ASSERT_NO_FATAL_FAILURE(Initialize(vars));
  const std::string outcome = StartUp();
  EXPECT_EQ(outcome, c.outcome);
  // error_ is filled only when setting registration failed; for the other cases the runtime's
  // latest error is the one to look at.
  const std::string error = error_.empty() ? OpenNI::getExtendedError() : error_;
  EXPECT_NE(error.find(with_dir(c.error)), std::string::npos) << error;
}

// Each name becomes part of a test name, so it must be unique and made of letters and digits.
const StartUpCase kStartUpCases[] = {
    {"NoFault", {}, 2, "streaming", ""},
    {"OpenFails", {{"MP_REPLAY_FAULTS", "open_fails"}}, 2, "open failed", "fault open_fails"},
    {"NoDepthSensor", {{"MP_REPLAY_FAULTS", "no_depth_sensor"}}, 2, "no depth sensor", ""},
    {"NoColorSensor", {{"MP_REPLAY_FAULTS", "no_color_sensor"}}, 2, "no color sensor", ""},
    {"DepthCreateFails", {{"MP_REPLAY_FAULTS", "depth_create_fails"}}, 2, "depth create failed",
     "fault depth_create_fails"},
    {"ColorCreateFails", {{"MP_REPLAY_FAULTS", "color_create_fails"}}, 2, "color create failed",
     "fault color_create_fails"},
    {"DepthStartFails", {{"MP_REPLAY_FAULTS", "depth_start_fails"}}, 2, "depth start failed",
     "fault depth_start_fails"},
    {"ColorStartFails", {{"MP_REPLAY_FAULTS", "color_start_fails"}}, 2, "color start failed",
     "fault color_start_fails"},
    {"RegistrationUnsupported", {{"MP_REPLAY_FAULTS", "registration_unsupported"}}, 2,
     "registration unsupported, streaming", ""},
    {"RegistrationSetFails", {{"MP_REPLAY_FAULTS", "registration_set_fails"}}, 2,
     "registration set failed, streaming", "fault registration_set_fails"},
    {"EmptyDirectory", {}, 0, "open failed", "no frame 0 to replay, needs $DIR"},
    {"BadSetting", {{"MP_REPLAY_FPS", "fast"}}, 2, "open failed", "MP_REPLAY_FPS: bad value \"fast\""},
    {"SettingsFile", {{"MP_REPLAY_DIR", ""}, {"MP_REPLAY_CONFIG", "$DIR/replay.conf"}}, 2, "streaming", ""},
};

INSTANTIATE_TEST_SUITE_P(Faults, ReplayStartUpTest, ::testing::ValuesIn(kStartUpCases),
                         [](const ::testing::TestParamInfo<StartUpCase>& info) { return info.param.name; });

TEST_F(ReplayCameraTest, OtherDepthFormats) {
  WriteCapture(1);
  struct Case { const char* setting; openni::PixelFormat format; int scale; };
  for (const Case& c : {Case{"100um", openni::PIXEL_FORMAT_DEPTH_100_UM, 10},
                        Case{"shift_9_2", openni::PIXEL_FORMAT_SHIFT_9_2, 1}}) {
    SCOPED_TRACE(c.setting);
    ASSERT_NO_FATAL_FAILURE(StartBoth({{"MP_REPLAY_DEPTH_FORMAT", c.setting}}));
    const openni::Array<openni::VideoMode>& modes = device_.getSensorInfo(openni::SENSOR_DEPTH)->getSupportedVideoModes();
    ASSERT_EQ(modes.getSize(), 1);  // so a search for the 1 mm mode finds nothing
    EXPECT_EQ(modes[0].getPixelFormat(), c.format);
    VideoFrameRef frame;
    ASSERT_EQ(ReadNext(depth_, &frame), openni::STATUS_OK);
    EXPECT_EQ(frame.getVideoMode().getPixelFormat(), c.format);
    cv::Mat expected;
    // For 100um the first pixel goes from 500 to 5000 and the last from 1258 to 12580, far from
    // saturation. The shift format is expected to carry the millimetre values unchanged, hence
    // scale 1.
    DepthFor(0).convertTo(expected, CV_16U, c.scale);
    EXPECT_TRUE(Same(DepthOf(frame), expected));
    TearDown();
  }
}

TEST_F(ReplayCameraTest, GreyColorFormat) {
  WriteCapture(1);
  ASSERT_NO_FATAL_FAILURE(StartBoth({{"MP_REPLAY_COLOR_FORMAT", "gray8"}}));
  const openni::Array<openni::VideoMode>& modes = device_.getSensorInfo(openni::SENSOR_COLOR)->getSupportedVideoModes();
  ASSERT_EQ(modes.getSize(), 1);
  EXPECT_EQ(modes[0].getPixelFormat(), openni::PIXEL_FORMAT_GRAY8);
  VideoFrameRef frame;
  ASSERT_EQ(ReadNext(color_, &frame), openni::STATUS_OK);
  EXPECT_EQ(frame.getVideoMode().getPixelFormat(), openni::PIXEL_FORMAT_GRAY8);
  EXPECT_EQ(frame.getStrideInBytes(), 640);
  EXPECT_EQ(frame.getDataSize(), 640 * 480);
  cv::Mat grey;
  // The comparison is exact, so the driver must weight and round grey just as OpenCV's conversion
  // from BGR does.
  cv::cvtColor(BgrFor(0), grey, cv::COLOR_BGR2GRAY);
  // No clone is needed here: frame stays alive until the comparison is done.
  EXPECT_TRUE(Same(cv::Mat(480, 640, CV_8UC1, const_cast<void*>(frame.getData())), grey));
}

// A stalled stream stops delivering, so a wait on it times out, while the other
// stream goes on; with a stall time it comes back afterwards. Lost frames are
// not delivered ones: a stall after two frames still lets two through.
TEST_F(ReplayCameraTest, StalledStreamTimesOut) {
  WriteCapture(2);
  struct Case { const char* stream; const char* stall_ms; const char* drop_every; };
  for (const Case& c : {Case{"depth", "0", "0"}, Case{"color", "0", "0"}, Case{"depth", "800", "0"},
                        Case{"depth", "0", "2"}}) {
    SCOPED_TRACE(std::string(c.stream) + " " + c.stall_ms + " " + c.drop_every);
    // All five variables are set in every pass, since TearDown does not clear the environment and
    // a stall or drop value would otherwise carry over.
    ASSERT_NO_FATAL_FAILURE(StartBoth({{"MP_REPLAY_FPS", "20"},
                                       {"MP_REPLAY_STALL", c.stream},
                                       {"MP_REPLAY_STALL_AFTER", "2"},
                                       {"MP_REPLAY_STALL_MS", c.stall_ms},
                                       {"MP_REPLAY_DROP_EVERY", c.drop_every}}));
    const bool depth_stalls = std::string(c.stream) == "depth";
    VideoStream& stalled = depth_stalls ? depth_ : color_;
    VideoStream& other = depth_stalls ? color_ : depth_;
    VideoFrameRef frame;
    std::vector<int> indices;
    openni::Status status;
    // At 20 frames per second a slot lasts 50 ms, so 400 ms without a frame means a stall, yet it
    // is shorter than the 800 ms one and notices it. The limit of 5 ends the loop if no stall
    // comes; status is then still STATUS_OK and the next check fails.
    while ((status = ReadNext(stalled, &frame, 400)) == openni::STATUS_OK && indices.size() < 5)
      indices.push_back(frame.getFrameIndex());
    EXPECT_EQ(status, openni::STATUS_TIME_OUT);
    // Two frames come (a slow reader may see only the second).
    EXPECT_GE(indices.size(), 1u);
    EXPECT_LE(indices.size(), 2u);
    // The depth stream starts at slot 0; with every second slot lost, its
    // second frame is slot 2.
    if (std::string(c.drop_every) == "2") {
      // Slot 0 is delivered, slot 1 is lost and slot 2 is the second delivery. Had the lost slot
      // counted towards the stall, index 2 would not arrive.
      EXPECT_EQ(2, indices.back());
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadNext(other, &frame), openni::STATUS_OK);
    if (std::string(c.stall_ms) != "0") {
      // The default wait of 2000 ms outlasts the 800 ms stall.
      ASSERT_EQ(ReadNext(stalled, &frame), openni::STATUS_OK);
      // 800 ms is 16 slots of 50 ms, so asking for a jump of more than 5 leaves room for timing.
      EXPECT_GT(frame.getFrameIndex(), indices.back() + 5);  // the slots of the stall are skipped
    }
    TearDown();
  }
}

TEST_F(ReplayCameraTest, UnreadableFileStopsStreamWithMessage) {
  WriteCapture(3);
  // The size is right and only the bit depth is wrong, so the rejection must come from the pixel
  // type. Writing it replaces the good file 2.
  cv::Mat eight_bit(480, 640, CV_8UC1, cv::Scalar(9));
  ASSERT_TRUE(cv::imwrite(Path("depth_%05d.png", 2), eight_bit));
  // Must begin before the streams start, because the driver may report the file as soon as it
  // loads it.
  testing::internal::CaptureStderr();
  // Holding the last frame, every slot from 2 on needs the bad file.
  ASSERT_NO_FATAL_FAILURE(StartBoth({{"MP_REPLAY_FPS", "20"}, {"MP_REPLAY_AT_END", "hold"}}));
  VideoFrameRef frame;
  // Stays -1 if nothing arrives, so the check for at least 0 proves that good frames were served
  // first. Slots 0 and 1 are good, so last may be at most 1.
  int last = -1;
  openni::Status status;
  while ((status = ReadNext(depth_, &frame, 400)) == openni::STATUS_OK && last < 5) last = frame.getFrameIndex();
  EXPECT_EQ(status, openni::STATUS_TIME_OUT);
  EXPECT_GE(last, 0);
  EXPECT_LE(last, 1);
  // Collected after the wait has timed out, when the stream has already stopped and its message
  // should be there.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("replay camera: depth file " + Path("depth_%05d.png", 2) +
                     " is 640 x 480, 1 channel(s) of 8 bits, expected 640 x 480, 1 channel of 16 bits; "
                     "the depth stream stops"),
            std::string::npos)
      << err;
}

}  // namespace
