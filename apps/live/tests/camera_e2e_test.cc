// End-to-end runs of mouse_pose_live --online through the real OpenNI2
// runtime and the project's replay camera driver, in a real window on a
// private Xvfb server.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "apps/live/tests/live_fixture.h"
#include "apps/live/tests/live_session.h"

namespace live_testing {
namespace {

// OpenCV colours are in BGR order, so red is the last channel.
const cv::Scalar kRed(0, 0, 255);
const cv::Rect kColorPane(0, 0, 640, 480), kDepthPane(640, 0, 640, 480);

// The advance width of the text in pixels; font, scale and thickness have to match the program's
// own overlay text for the comparisons below to hold.
int TextWidth(const std::string& text) {
  int baseline = 0;
  return cv::getTextSize(text, cv::FONT_HERSHEY_DUPLEX, 1.0, 1, &baseline).width;
}

// Box of the red pixels in the pane's bottom text line, rows 440 to 475, with 4 pixels left out at
// each side (640 - 8 = 632).
cv::Rect BottomText(const cv::Mat& canvas, const cv::Rect& pane) {
  return ColorBox(canvas, cv::Rect(pane.x + 4, pane.y + 440, 632, 36), kRed);
}

// Compares widths only and reads no letters: the inked text may be up to 10 pixels narrower than
// its advance, so two messages are told apart only if their lengths differ by more.
bool ShowsStatus(const cv::Mat& canvas, const std::string& text) {
  const int width = BottomText(canvas, kColorPane).width;
  return width <= TextWidth(text) && width >= TextWidth(text) - 10;
}

// "<n> FPS" in the depth pane's bottom line, for some n of one to three digits.
bool ShowsFrameRate(const cv::Mat& canvas) {
  const int width = BottomText(canvas, kDepthPane).width;
  return width >= TextWidth("0 FPS") - 10 && width <= TextWidth("100 FPS");
}

// A red box of the mouse's size in both upper panes, and a pose drawn.
bool ShowsTracking(const cv::Mat& canvas) {
  // Rows 60 to 429 leave out the title and status lines, which are red too. Only the size is
  // checked, 91 x 45 give or take 5, because the box's position depends on which frame the
  // screenshot caught.
  for (const cv::Rect& pane : {kColorPane, kDepthPane}) {
    const cv::Rect box = ColorBox(canvas, cv::Rect(pane.x + 4, pane.y + 60, 632, 370), kRed);
    if (std::abs(box.width - 91) > 5 || std::abs(box.height - 45) > 5) return false;
  }
  const cv::Mat top = canvas(cv::Rect(640, 480, 640, 480));
  // Blue at the pane's centre is joint 0 (at takes row, then column); white near the corner shows
  // that the view was drawn, since an undrawn pane is black.
  return top.at<cv::Vec3b>(240, 320) == cv::Vec3b(255, 0, 0) &&
         top.at<cv::Vec3b>(60, 40) == cv::Vec3b(255, 255, 255);
}

// A capture whose every frame shows the mouse, with the stored background of
// its floor: tracking starts with the second capture.
Fixture MouseEverywhere() {
  // With the mouse in frame 0 already there is no empty cage to learn from, so the tests pair this
  // fixture with --loadBkg.
  FixtureOptions options;
  options.frame_num = 30;
  options.first_mouse_frame = 0;
  options.write_background = true;
  return MakeFixture(options);
}

TEST(LiveCameraTest, ReplayedCameraIsTrackedWithFrameRate) {
  XServer server;
  const Fixture fx = MouseEverywhere();
  LiveSession live(server, MP_LIVE_EXE, fx.run_dir, {"--online", "--loadBkg"},
                   {{"MP_REPLAY_DIR", fx.capture_dir}});
  ASSERT_TRUE(live.FindWindow()) << live.Stdout() << live.Stderr();
  // Printed by InitColorStream, before any frame is captured; the background line awaited next
  // needs a first complete depth and colour pair.
  ASSERT_TRUE(live.WaitForOutput("Depth to color image registration set success\n"));
  ASSERT_TRUE(live.WaitForOutput("Reading: bkg.png\n"));
  // All three must hold in one screenshot. The scanning message still shows while tracking runs,
  // because the status line follows the frame count and not background_ready.
  cv::Mat canvas = live.WaitForCanvas([](const cv::Mat& c) {
    return ShowsTracking(c) && ShowsFrameRate(c) && ShowsStatus(c, "Please wait. Scanning empty cage.");
  });
  ASSERT_FALSE(canvas.empty()) << "tracking with a frame rate";
  // The loop never waits for a key: the count runs on to the ready line.
  canvas = live.WaitForCanvas([](const cv::Mat& c) {
    return ShowsStatus(c, "Ready. Please insert mouse.") && ShowsTracking(c);
  }, 300);
  ASSERT_FALSE(canvas.empty()) << "count past 99";
  live.SendKey("q");
  // Run ends with exit(1) on q or Escape, so 1 is the normal status after a key.
  EXPECT_EQ(live.WaitForExit(), 1);
  // Checked over the whole run: no wait for a frame may have reached its timeout.
  EXPECT_EQ(live.Stdout().find("Wait failed"), std::string::npos);
}

struct StartupFailure {
  const char* name;
  std::map<std::string, std::string> env;  // MP_REPLAY_DIR is added unless "-"
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const StartupFailure& failure, std::ostream* os) { *os << failure.name; }

class CameraStartupFailureTest : public testing::TestWithParam<StartupFailure> {};

TEST_P(CameraStartupFailureTest, EndsWithStatusZero) {
  XServer server;
  // Two frames, no mouse before frame 99 and no stored background: start-up ends before any frame
  // is used.
  const Fixture fx = MakeFixture(FixtureOptions{2, 99, false, {}});
  std::map<std::string, std::string> env = GetParam().env;
  // Filled in only when the case does not set the key itself, as NoCamera does.
  if (env.count("MP_REPLAY_DIR") == 0) env["MP_REPLAY_DIR"] = fx.capture_dir;
  LiveSession live(server, MP_LIVE_EXE, fx.run_dir, {"--online"}, env);
  // No key is sent: status 0 comes from ExitIfFailed, while a key press would give 1.
  EXPECT_EQ(live.WaitForExit(), 0) << live.Stdout() << live.Stderr();
  const std::string out = live.Stdout();
  const size_t at = out.find(GetParam().message);
  ASSERT_NE(at, std::string::npos) << out;
  // OpenNI's own explanation follows on the message's last line or the next.
  EXPECT_GT(out.size(), at + GetParam().message.size()) << "extended error text";
}

// The cases follow the order of Init: open the device, make the depth and colour streams, then
// start them. Each message is the fixed text before OpenNI's explanation. The last argument turns
// the case name into the test's name, so it has to be unique and a valid identifier part.
INSTANTIATE_TEST_SUITE_P(
    Faults, CameraStartupFailureTest,
    testing::Values(
        StartupFailure{"NoCamera", {{"MP_REPLAY_DIR", ""}}, "Error! Could not open camera device!\n"},
        StartupFailure{"OpenFails", {{"MP_REPLAY_FAULTS", "open_fails"}},
                       "Error! Could not open camera device!\n"},
        StartupFailure{"NoDepthSensor", {{"MP_REPLAY_FAULTS", "no_depth_sensor"}},
                       "The camera has no depth sensor\n"},
        StartupFailure{"NoColorSensor", {{"MP_REPLAY_FAULTS", "no_color_sensor"}},
                       "The camera has no color sensor\n"},
        StartupFailure{"DepthCreateFails", {{"MP_REPLAY_FAULTS", "depth_create_fails"}},
                       "Couldn't create depth stream\n"},
        StartupFailure{"ColorCreateFails", {{"MP_REPLAY_FAULTS", "color_create_fails"}},
                       "Couldn't create color stream\n"},
        StartupFailure{"DepthStartFails", {{"MP_REPLAY_FAULTS", "depth_start_fails"}},
                       "Couldn't start the depth stream\n"},
        StartupFailure{"ColorStartFails", {{"MP_REPLAY_FAULTS", "color_start_fails"}},
                       "Couldn't start the color stream\n"}),
    [](const testing::TestParamInfo<StartupFailure>& info) { return std::string(info.param.name); });

struct RunsOn {
  const char* name;
  std::map<std::string, std::string> env;
  std::string message;
};

void PrintTo(const RunsOn& runs_on, std::ostream* os) { *os << runs_on.name; }

class CameraRunsOnTest : public testing::TestWithParam<RunsOn> {};

// Faults the program reports and survives: frames keep coming and are tracked.
TEST_P(CameraRunsOnTest, ReportsAndKeepsTracking) {
  XServer server;
  const Fixture fx = MouseEverywhere();
  std::map<std::string, std::string> env = GetParam().env;
  env["MP_REPLAY_DIR"] = fx.capture_dir;
  LiveSession live(server, MP_LIVE_EXE, fx.run_dir, {"--online", "--loadBkg"}, env);
  ASSERT_TRUE(live.FindWindow()) << live.Stdout() << live.Stderr();
  // Waiting for the report first matters for ColorStallsLater, where tracked frames also appear
  // before the stall; canvases taken from here on come after the fault was reported.
  ASSERT_TRUE(live.WaitForOutput(GetParam().message)) << live.Stdout();
  // After the report the loop goes on: tracked frames keep changing.
  const cv::Mat first = live.WaitForCanvas([](const cv::Mat& c) { return ShowsTracking(c); });
  ASSERT_FALSE(first.empty()) << live.Stdout();
  // One differing pixel is enough. Only the colour pane is compared, so a changed frame rate in
  // the depth pane cannot pass for a new picture.
  const cv::Mat later = live.WaitForCanvas([&](const cv::Mat& c) {
    return ShowsTracking(c) && cv::norm(c(kColorPane), first(kColorPane), cv::NORM_INF) > 0;
  });
  EXPECT_FALSE(later.empty()) << live.Stdout();
  live.SendKey("Escape");
  EXPECT_EQ(live.WaitForExit(), 1);
}

TEST(LiveCameraTest, ColourThatIsNotRgbIsReportedNotConverted) {
  XServer server;
  const Fixture fx = MouseEverywhere();
  LiveSession live(server, MP_LIVE_EXE, fx.run_dir, {"--online", "--loadBkg"},
                   {{"MP_REPLAY_DIR", fx.capture_dir}, {"MP_REPLAY_COLOR_FORMAT", "gray8"}});
  ASSERT_TRUE(live.FindWindow()) << live.Stdout() << live.Stderr();
  // 202 is OpenNI's number for the GRAY8 pixel format.
  ASSERT_TRUE(live.WaitForOutput("Unexpected color frame format 202")) << live.Stdout();
  // Without a colour image the passes are skipped: after several reports
  // nothing has been shown and nothing learned.
  auto reports = [&live]() {
    // Output is fetched afresh on each call, so the count grows while WaitUntil polls.
    const std::string out = live.Stdout();
    int count = 0;
    for (size_t at = out.find("Unexpected color frame format"); at != std::string::npos;
         at = out.find("Unexpected color frame format", at + 1)) {
      ++count;
    }
    return count;
  };
  // A pass prints at most one such line, so five reports mean at least five passes without a
  // colour image.
  EXPECT_TRUE(WaitUntil([&reports]() { return reports() >= 5; })) << reports() << " reports";
  // countNonZero takes a single channel, hence the reshape. The black canvas is the one the
  // constructor showed, as Capture returns before ShowMat.
  const cv::Mat canvas =
      live.WaitForCanvas([](const cv::Mat& c) { return cv::countNonZero(c.reshape(1)) == 0; });
  EXPECT_FALSE(canvas.empty()) << "the canvas stays black";
  // Keys still work here because Run calls waitKey even when Capture returned false.
  live.SendKey("q");
  EXPECT_EQ(live.WaitForExit(), 1);
  // --loadBkg was given, yet the file is read only after a Capture that returned true.
  EXPECT_EQ(live.Stdout().find("Reading: bkg.png"), std::string::npos);
}

// A 2600 ms stall outlasts the 2000 ms wait once; the next wait gets its frame after about 600 ms.
// At the start no depth image is held, so passes are skipped; a later colour stall reuses the held
// image. Depth in shift units is reported but still converted.
INSTANTIATE_TEST_SUITE_P(
    Faults, CameraRunsOnTest,
    testing::Values(
        RunsOn{"RegistrationUnsupported", {{"MP_REPLAY_FAULTS", "registration_unsupported"}},
               "Depth to color image registration is not supported!!!\n"},
        RunsOn{"RegistrationSetFails", {{"MP_REPLAY_FAULTS", "registration_set_fails"}},
               "Depth to color image registration set failed\n"},
        RunsOn{"DepthStallsAtStart",
               {{"MP_REPLAY_STALL", "depth"}, {"MP_REPLAY_STALL_AFTER", "0"}, {"MP_REPLAY_STALL_MS", "2600"}},
               "Wait failed! (timeout is 2000 ms)\n"},
        RunsOn{"ColorStallsLater",
               {{"MP_REPLAY_STALL", "color"}, {"MP_REPLAY_STALL_AFTER", "20"}, {"MP_REPLAY_STALL_MS", "2600"}},
               "Wait failed! (timeout is 2000 ms)\n"},
        RunsOn{"DepthInShiftUnits", {{"MP_REPLAY_DEPTH_FORMAT", "shift_9_2"}}, "Unexpected frame format\n"}),
    [](const testing::TestParamInfo<RunsOn>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace live_testing
