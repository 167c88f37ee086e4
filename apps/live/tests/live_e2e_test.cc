// End-to-end runs of mouse_pose_live in demo mode, in a real window on a
// private Xvfb server, driven with keys and checked on screenshots.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "apps/live/app.h"
#include "apps/live/tests/live_fixture.h"
#include "apps/live/tests/live_session.h"
#include "util/utility.h"

namespace live_testing {
namespace {

const cv::Scalar kRed(0, 0, 255);
const cv::Scalar kBlue(255, 0, 0);
const cv::Scalar kWhite(255, 255, 255);
const cv::Rect kColorPane(0, 0, 640, 480), kDepthPane(640, 0, 640, 480);
const cv::Rect kSidePane(0, 480, 640, 480), kTopPane(640, 480, 640, 480);

int TextWidth(const std::string& text) {
  int baseline = 0;
  return cv::getTextSize(text, cv::FONT_HERSHEY_DUPLEX, 1.0, 1, &baseline).width;
}

// The red text in a band of the pane: a line of about `text`'s width,
// centred in the pane.
bool ShowsText(const cv::Mat& canvas, const cv::Rect& pane, bool bottom, const std::string& text) {
  const cv::Rect band(pane.x + 4, pane.y + (bottom ? 440 : 4), 632, 36);
  const cv::Rect drawn = ColorBox(canvas, band, kRed);
  // Glyph bearings make the inked width a few pixels less than the advance.
  return drawn.width <= TextWidth(text) && drawn.width >= TextWidth(text) - 10 &&
         std::abs(drawn.x + drawn.width / 2 - (pane.x + 320)) <= 3;
}

bool HasNoText(const cv::Mat& canvas, const cv::Rect& pane, bool bottom) {
  const cv::Rect band(pane.x + 4, pane.y + (bottom ? 440 : 4), 632, 36);
  return CountColor(canvas, band, kRed) == 0;
}

// The red box around the mouse of frame `index` in both upper panes.
bool ShowsBox(const cv::Mat& canvas, int index, int first_mouse_frame) {
  const cv::Rect expected = MouseBox(index, first_mouse_frame);
  for (const cv::Rect& pane : {kColorPane, kDepthPane}) {
    const cv::Rect inner(pane.x + 4, pane.y + 60, 632, 370);
    const cv::Rect box = ColorBox(canvas, inner, kRed) - pane.tl();
    // The box line (thickness 2) lies on the region's bounding box, which the
    // opening may trim by a pixel at the ellipse's tips.
    if (std::abs(box.x - expected.x) > 3 || std::abs(box.y - expected.y) > 3 ||
        std::abs(box.width - expected.width) > 5 || std::abs(box.height - expected.height) > 5) {
      return false;
    }
  }
  return true;
}

bool ShowsNoBox(const cv::Mat& canvas) {
  return CountColor(canvas, cv::Rect(4, 60, 632, 370), kRed) == 0 &&
         CountColor(canvas, cv::Rect(644, 60, 632, 370), kRed) == 0;
}

// Both pose views: white surface, joint 0 at the centre, the nose 3.5 px/mm
// to its left (the stick mouse faces +x, so also in the turned side view).
bool ShowsPose(const cv::Mat& canvas) {
  for (const cv::Rect& pane : {kSidePane, kTopPane}) {
    const cv::Mat view = canvas(pane);
    const cv::Point centre(320, 240);
    const int nose_col = 320 - static_cast<int>(3.5f * kNoseOffset.x);
    const int nose_row = pane == kTopPane ? 240 - static_cast<int>(3.5f * kNoseOffset.z)
                                          : 240 - static_cast<int>(3.5f * kNoseOffset.y);
    if (view.at<cv::Vec3b>(centre) != cv::Vec3b(255, 0, 0)) return false;
    if (view.at<cv::Vec3b>(nose_row, nose_col) != cv::Vec3b(255, 0, 0)) return false;
    if (view.at<cv::Vec3b>(60, 40) != cv::Vec3b(255, 255, 255)) return false;
    if (CountColor(canvas, pane, cv::Scalar(150, 150, 150)) < 200) return false;  // points
    if (CountColor(canvas, pane, kRed) < 100) return false;                        // bones
  }
  return ShowsText(canvas, kSidePane, false, "Side view") &&
         ShowsText(canvas, kTopPane, false, "Top view");
}

bool PosePanesBlack(const cv::Mat& canvas) {
  return cv::countNonZero(canvas(cv::Rect(0, 560, 1280, 400)).reshape(1)) == 0;
}

size_t Find(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle);
}

class LiveDemoTest : public testing::Test {
 protected:
  XServer server_;
};

// A server holds the lock on its display number while it runs, so no other
// test starts a server on it; the number is free again once it stops.
TEST(XServerTest, HoldsItsNumberWhileItRuns) {
  const int other = open(XServer::LockFilePath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  const auto lock_byte = [other](int number) {
    struct flock byte {};
    byte.l_type = F_WRLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = number;
    byte.l_len = 1;
    const bool locked = fcntl(other, F_OFD_SETLK, &byte) == 0;
    byte.l_type = F_UNLCK;
    if (locked) fcntl(other, F_OFD_SETLK, &byte);
    return locked;
  };
  int number = 0;
  {
    const XServer server;
    number = std::stoi(server.display().substr(1));
    EXPECT_FALSE(lock_byte(number)) << server.display() << " is not held";
  }
  EXPECT_TRUE(lock_byte(number)) << "display :" << number << " still held after its server stopped";
  close(other);
}

TEST_F(LiveDemoTest, LearnsNinetyNineFramesThenTracksOnAKey) {
  FixtureOptions options;
  options.frame_num = 102;
  const Fixture fx = MakeFixture(options);
  LiveSession live(server_, MP_LIVE_EXE, fx.run_dir, {});
  ASSERT_TRUE(live.FindWindow());
  // 99 passes first: generous for a sanitizer build on a busy machine.
  ASSERT_TRUE(live.WaitForOutput("Background model computed\n", 300)) << live.Stdout() << live.Stderr();

  // Pairs 0..98 learned, pair 99 shown, then the model; the loop now waits.
  std::string out = live.Stdout();
  const size_t model = Find(out, "Background model computed");
  EXPECT_NE(Find(out, "Reading tree: "), std::string::npos);
  EXPECT_LT(Find(out, "color_00098.png"), model);
  EXPECT_LT(Find(out, "Opening: " + fx.capture_dir + "/color_00099.png\n\n"), model);
  EXPECT_EQ(Find(out, "depth_00100"), std::string::npos);

  cv::Mat canvas = live.WaitForCanvas([&](const cv::Mat& c) {
    return ShowsText(c, kColorPane, true, "Ready. Press any key.");
  });
  ASSERT_FALSE(canvas.empty());
  EXPECT_TRUE(ShowsText(canvas, kColorPane, false, "Color"));
  EXPECT_TRUE(ShowsText(canvas, kDepthPane, false, "Depth"));
  EXPECT_TRUE(HasNoText(canvas, kDepthPane, true)) << "no frame rate from disk";
  EXPECT_TRUE(ShowsNoBox(canvas)) << "no mouse found yet";
  EXPECT_TRUE(PosePanesBlack(canvas));
  // The mouse of frame 99 is in the colour pane.
  const cv::Rect mouse99 = MouseBox(99, 99);
  EXPECT_EQ(canvas.at<cv::Vec3b>(mouse99.y + 22, mouse99.x + 45), cv::Vec3b(200, 220, 235));
  EXPECT_EQ(Find(live.Stdout(), "depth_00100"), std::string::npos) << "waits for a key";

  live.SendKey("a");
  ASSERT_TRUE(live.WaitForOutput("color_00100.png"));
  canvas = live.WaitForCanvas([&](const cv::Mat& c) { return ShowsPose(c); });
  ASSERT_FALSE(canvas.empty()) << "pose views after frame 100";
  // The box drawn with frame 100 is the one found in frame 100's own pass only
  // from the next frame on: frame 100 shows the box of the previous pass (none).
  EXPECT_TRUE(ShowsNoBox(canvas));
  EXPECT_EQ(Find(live.Stdout(), "depth_00101"), std::string::npos);

  live.SendKey("b");
  ASSERT_TRUE(live.WaitForOutput("color_00101.png"));
  canvas = live.WaitForCanvas([&](const cv::Mat& c) { return ShowsBox(c, 101, 99) || ShowsBox(c, 100, 99); });
  ASSERT_FALSE(canvas.empty()) << "box of the mouse";
  EXPECT_TRUE(ShowsBox(canvas, 100, 99)) << "the box found in the previous pass";
  EXPECT_TRUE(ShowsPose(canvas));
  cv::imwrite(fx.run_dir + "/tracking.png", canvas);

  live.SendKey("q");
  EXPECT_EQ(live.WaitForExit(), 1);
}

TEST_F(LiveDemoTest, LoadedBackgroundTracksFromTheSecondFrame) {
  FixtureOptions options;
  options.frame_num = 4;
  options.first_mouse_frame = 1;
  options.write_background = true;
  const Fixture fx = MakeFixture(options);
  LiveSession live(server_, MP_LIVE_EXE, fx.run_dir, {"--loadBkg"});
  ASSERT_TRUE(live.FindWindow());
  ASSERT_TRUE(live.WaitForOutput("Reading: bkg.png\n")) << live.Stdout() << live.Stderr();
  EXPECT_EQ(Find(live.Stdout(), "depth_00001"), std::string::npos);

  live.SendKey("space");
  ASSERT_TRUE(live.WaitForOutput("color_00001.png"));
  cv::Mat canvas = live.WaitForCanvas([&](const cv::Mat& c) { return ShowsPose(c); });
  ASSERT_FALSE(canvas.empty());
  EXPECT_TRUE(ShowsText(canvas, kColorPane, true, "Please wait.")) << "the count, not the model";

  live.SendKey("space");
  canvas = live.WaitForCanvas([&](const cv::Mat& c) { return ShowsBox(c, 1, 1); });
  ASSERT_FALSE(canvas.empty());
  live.SendKey("Escape");
  EXPECT_EQ(live.WaitForExit(), 1);
  EXPECT_EQ(Find(live.Stdout(), "Background model computed"), std::string::npos);
}

TEST_F(LiveDemoTest, WriteToDiskStartsWithoutPoseUntilSAndSToggles) {
  FixtureOptions options;
  options.frame_num = 6;
  options.first_mouse_frame = 1;
  options.write_background = true;
  const Fixture fx = MakeFixture(options);
  LiveSession live(server_, MP_LIVE_EXE, fx.run_dir, {"--writeToDisk", "--loadBkg"});
  ASSERT_TRUE(live.FindWindow());
  ASSERT_TRUE(live.WaitForOutput("Reading: bkg.png\n"));

  live.SendKey("a");  // frame 1: tracked, but neither box nor pose
  ASSERT_TRUE(live.WaitForOutput("color_00001.png"));
  live.SendKey("a");  // frame 2
  ASSERT_TRUE(live.WaitForOutput("color_00002.png"));
  cv::Mat canvas = live.WaitForCanvas([&](const cv::Mat& c) {
    const cv::Rect mouse = MouseBox(2, 1);
    return c.at<cv::Vec3b>(mouse.y + 22, mouse.x + 45) == cv::Vec3b(200, 220, 235);
  });
  ASSERT_FALSE(canvas.empty());
  EXPECT_TRUE(ShowsNoBox(canvas));
  EXPECT_TRUE(PosePanesBlack(canvas));

  // s: pose on and the background stored; the next frame has box and pose.
  live.SendKey("s");
  ASSERT_TRUE(live.WaitForOutput("color_00003.png"));
  canvas = live.WaitForCanvas([&](const cv::Mat& c) { return ShowsPose(c) && ShowsBox(c, 2, 1); });
  ASSERT_FALSE(canvas.empty());
  const cv::Mat pose_panes = canvas(cv::Rect(0, 480, 1280, 480)).clone();

  // s again: off again, stored again; the pose panes keep their drawing.
  // The colour and depth panes are shown one after the other, so a picture
  // may still hold the last frame's box in the depth pane for a moment: wait
  // for frame 4 without any box (a box that stays times out).
  live.SendKey("s");
  ASSERT_TRUE(live.WaitForOutput("color_00004.png"));
  canvas = live.WaitForCanvas([&](const cv::Mat& c) {
    const cv::Rect mouse = MouseBox(4, 1);
    return c.at<cv::Vec3b>(mouse.y + 22, mouse.x + 45) == cv::Vec3b(200, 220, 235) && ShowsNoBox(c);
  });
  ASSERT_FALSE(canvas.empty()) << "frame 4 still shows a box";
  EXPECT_EQ(cv::norm(canvas(cv::Rect(0, 480, 1280, 480)), pose_panes, cv::NORM_INF), 0);

  live.SendKey("q");
  EXPECT_EQ(live.WaitForExit(), 1);
  const std::string out = live.Stdout();
  const size_t first = Find(out, "Writing: bkg.png\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(out.find("Writing: bkg.png\n", first + 1), std::string::npos) << "stored twice";
  // Nothing recorded: no frame was written anywhere.
  EXPECT_EQ(Find(out, "Writing: " + fx.data_path), std::string::npos);
  EXPECT_FALSE(Utility::IsDirExist(fx.data_path + "/generated/live"));
}

struct Options {
  const char* name;
  std::vector<std::string> args;
  bool invalid;
};

void PrintTo(const Options& options, std::ostream* os) { *os << options.name; }

class LiveOptionsTest : public testing::TestWithParam<Options> {};

// The help comes after the window opened and the model loaded; status 1.
TEST_P(LiveOptionsTest, HelpEndsWithStatusOneAfterTheModelLoads) {
  XServer server;
  const Fixture fx = MakeFixture(FixtureOptions{2, 99, false, {}});
  LiveSession live(server, MP_LIVE_EXE, fx.run_dir, GetParam().args);
  EXPECT_EQ(live.WaitForExit(), 1);
  const std::string out = live.Stdout();
  const std::string tail =
      std::string(GetParam().invalid ? "Invalid parameter passed to program!\n" : "") + App::kHelpText;
  ASSERT_GE(out.size(), tail.size()) << out;
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_LT(Find(out, "Reading tree: "), out.size() - tail.size()) << "model loaded first";
  EXPECT_EQ(Find(out, "Checking dir"), std::string::npos) << "no source initialised";
  EXPECT_EQ(Find(out, "Initialize failed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Args, LiveOptionsTest,
    testing::Values(Options{"Help", {"--help"}, false},
                    Options{"HelpAfterOptions", {"--online", "--help", "--loadBkg"}, false},
                    Options{"WrongCase", {"--loadbkg"}, true},
                    Options{"ValueAppended", {"--loadBkg=1"}, true},
                    Options{"StrayWordBeforeHelp", {"--writeToDisk", "extra", "--help"}, true}),
    [](const testing::TestParamInfo<Options>& info) { return std::string(info.param.name); });

TEST_F(LiveDemoTest, EndOfRecordingEndsWithStatusZero) {
  // A short recording simply ends: one line naming the file, status 0.
  const Fixture fx = MakeFixture(FixtureOptions{12, 99, false, {}});
  LiveSession live(server_, MP_LIVE_EXE, fx.run_dir, {});
  EXPECT_EQ(live.WaitForExit(), 0) << live.Stderr();
  const std::string out = live.Stdout();
  EXPECT_NE(Find(out, "Checking dir: " + fx.capture_dir + " ... exists\n"), std::string::npos);
  const std::string last = "End of recording: cannot read " + fx.capture_dir + "/depth_00012.png\n";
  ASSERT_GE(out.size(), last.size());
  EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

TEST_F(LiveDemoTest, MissingCaptureDirectoryIsReportedThenEnds) {
  const Fixture fx = MakeFixture(FixtureOptions{2, 99, false, {}});
  rename(fx.capture_dir.c_str(), (fx.capture_dir + ".gone").c_str());
  LiveSession live(server_, MP_LIVE_EXE, fx.run_dir, {});
  EXPECT_EQ(live.WaitForExit(), 0);
  EXPECT_NE(Find(live.Stdout(), fx.capture_dir + " ... does not exist!\n"), std::string::npos);
  EXPECT_NE(Find(live.Stdout(), "End of recording: cannot read " + fx.capture_dir + "/depth_00000.png"),
            std::string::npos);
}

TEST_F(LiveDemoTest, WrongDepthFilesEndWithTheCheckedStatus) {
  const Fixture fx = MakeFixture(FixtureOptions{8, 99, false, {}});
  const cv::Mat kWrong[] = {cv::Mat(480, 640, CV_8UC1, cv::Scalar(90)),
                            cv::Mat(240, 320, CV_16UC1, cv::Scalar(800))};
  int index = 3;
  for (const cv::Mat& depth : kWrong) {
    // The empty-cage files are hard links of one file: replace, don't overwrite.
    const std::string path = fx.capture_dir + Utility::AddToStr("/depth_%05d.png", index);
    unlink(path.c_str());
    cv::imwrite(path, depth);
    LiveSession live(server_, MP_LIVE_EXE, fx.run_dir, {});
    EXPECT_EQ(live.WaitForExit(), Utility::kCheckFailStatus);
    EXPECT_NE(Find(live.Stderr(), path), std::string::npos) << live.Stderr();
    EXPECT_EQ(Find(live.Stdout(), Utility::AddToStr("depth_%05d", index + 1)), std::string::npos);
    --index;  // the second run stops at the earlier file
  }
}

}  // namespace
}  // namespace live_testing
