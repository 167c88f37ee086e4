/*
 * Checks the recording's length and the tick-to-frame mapping, using uniform images written to a
 * temporary directory for the first and plain numbers for the second.
 */
#include "replay_frames.h"

#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "util/test_config.h"

namespace Replay {
namespace {

TEST(ReplayFramesTest, RecordingEndsAtTheFirstGap) {
  Settings settings;
  settings.dir = testing_util::MakeTempDir();
  const cv::Mat depth(480, 640, CV_16UC1, cv::Scalar(700));
  const cv::Mat color(480, 640, CV_8UC3, cv::Scalar(1, 2, 3));
  // Depth lacks 3 and colour lacks 2, so the two counts end at different numbers.
  for (int n : {0, 1, 2, 4}) ASSERT_TRUE(cv::imwrite(FramePath(settings.dir, settings.depth_pattern, n), depth));
  for (int n : {0, 1, 3, 4}) ASSERT_TRUE(cv::imwrite(FramePath(settings.dir, settings.color_pattern, n), color));
  EXPECT_EQ(CountFrames(settings, false), 3);  // depth 0 to 2
  EXPECT_EQ(CountFrames(settings, true), 2);   // colour 2 is missing
  settings.dir += "/missing";
  EXPECT_EQ(CountFrames(settings, true), 0);
}

TEST(ReplayFramesTest, FrameNumberLoopsOrHolds) {
  struct Case { int64_t tick; int loop; int hold; };
  // 3000000001 is beyond the range of a 32-bit int; it leaves remainder 1 when divided by 3 and is
  // clamped to 2 when holding.
  for (const Case& c : {Case{0, 0, 0}, Case{2, 2, 2}, Case{3, 0, 2}, Case{7, 1, 2}, Case{3000000001LL, 1, 2}}) {
    EXPECT_EQ(FrameNumberAt(c.tick, 3, AtEnd::kLoop), c.loop) << c.tick;
    EXPECT_EQ(FrameNumberAt(c.tick, 3, AtEnd::kHold), c.hold) << c.tick;
  }
}

}  // namespace
}  // namespace Replay
