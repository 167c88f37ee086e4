/*
 * Checks the progress texts directly through Format, and the clock-driven output by writing to a
 * memory stream and examining the characters. Both output modes run through the same loop body,
 * with expectations that depend on the mode.
 */
#include "tracking/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace Tracking {
namespace {

// Half of 30 cells is 15, and 50 frames left at 25 per second take 2 seconds. A rate of 0 gives
// dashes, while 7200 frames at 2 per second take 3600 seconds, the first value shown with hours.
TEST(ProgressTest, FormatsBarAndPlainLine) {
  EXPECT_EQ("cage1 [###############...............] 50/100  50% 25.0 fps, 0:02 left",
            ProgressBar::Format("cage1", 50, 100, 25.0, true));
  EXPECT_EQ("cage1: 50/100 frames (50%), 25.0 frames/s, 0:02 left",
            ProgressBar::Format("cage1", 50, 100, 25.0, false));
  EXPECT_EQ("c: 0/7200 frames (0%), 0.0 frames/s, --:-- left", ProgressBar::Format("c", 0, 7200, 0, false));
  EXPECT_EQ("c: 0/7200 frames (0%), 2.0 frames/s, 1:00:00 left", ProgressBar::Format("c", 0, 7200, 2, false));
}

TEST(ProgressTest, BreakLineEndsAShownBarOnly) {
  for (bool interactive : {false, true}) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    ProgressBar bar(out, interactive, "rec", 10);
    bar.BreakLine();  // nothing shown yet: nothing to end
    // Longer than the bar's 0.1 s period but far below the 5 s of plain lines, so only the bar
    // reacts to the next Update.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    bar.Update(5);  // a bar is redrawn now; a plain line only every few seconds
    bar.BreakLine();  // ends the bar's line
    bar.Finish();
    bar.BreakLine();  // the final bar already ended its line
    // Closing the stream flushes it and settles buf and size; the buffer then belongs to the test,
    // which frees it.
    fclose(out);
    std::string text(buf, size);
    free(buf);
    // The bar's newlines come from the second BreakLine and from Finish; the plain output has just
    // the final line.
    EXPECT_EQ(interactive ? 2 : 1, std::count(text.begin(), text.end(), '\n')) << text;
    EXPECT_EQ(interactive, text.find(" 5/10 ") != std::string::npos) << text;
  }
}

TEST(ProgressTest, PlainOutputIsWholeLinesAndBarEndsWithNewline) {
  for (bool interactive : {false, true}) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    ProgressBar bar(out, interactive, "rec", 10);
    // These updates may all fall within one period, so the checks below rely only on what Finish
    // writes.
    for (int i = 1; i <= 10; ++i) bar.Update(i);
    bar.Finish();
    fclose(out);
    std::string text(buf, size);
    free(buf);
    EXPECT_EQ(interactive, text.find('\r') != std::string::npos) << text;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ('\n', text.back());
    EXPECT_NE(std::string::npos, text.find("10/10")) << text;
  }
}

}  // namespace
}  // namespace Tracking
