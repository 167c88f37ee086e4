/*
 * Exercises the helpers through their visible effects: returned values, files on disk and captured
 * console output. Tests that print bracket the call with CaptureStdout and GetCapturedStdout,
 * which both allows an exact comparison and keeps the test log quiet. File tests work in their own
 * temporary directories. Timer is checked mainly with ticks set by hand, so its results do not
 * depend on how fast the machine runs.
 */
#include "util/utility.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "util/test_config.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(AddToStrTest, FormatsShortAndLongTexts) {
  EXPECT_EQ(Utility::AddToStr("lambda_%d", 7), "lambda_7");
  EXPECT_EQ(Utility::AddToStr("no conversions"), "no conversions");
  // Longer than the 256-byte stack buffer, so this call goes through the second formatting pass.
  std::string long_text(1000, 'x');
  std::string out = Utility::AddToStr("%s/%05d.png", long_text.c_str(), 42);
  EXPECT_EQ(out, long_text + "/00042.png");
}

TEST(PercentTest, PrintsGrowingPercentagesInPlace) {
  Utility::Percent percent(4, 10000, "%.2f%%");
  // "25.00%" is six characters, hence six backspaces before the next text; after "100.00%" there
  // are seven. The fifth step goes past the total, and the percentage keeps growing rather than
  // stopping at 100.
  const char* expected[] = {"25.00%", "\b\b\b\b\b\b50.00%", "\b\b\b\b\b\b75.00%",
                            "\b\b\b\b\b\b100.00%", "\b\b\b\b\b\b\b125.00%"};
  for (const char* text : expected) {
    CaptureStdout();
    percent.Step();
    EXPECT_EQ(GetCapturedStdout(), text);
  }
}

TEST(PercentTest, TotalAboveScalePrintsOnlyWhenValueGrows) {
  // Three steps are needed for each whole unit of the scale, so two of three calls print nothing.
  Utility::Percent percent(300, 100, "%.0f%%");
  int prints = 0;
  for (int i = 0; i < 300; ++i) {
    CaptureStdout();
    percent.Step();
    if (!GetCapturedStdout().empty()) ++prints;
  }
  EXPECT_EQ(prints, 100);
}

TEST(FileHelpersTest, SizeExistAndRemove) {
  std::string dir = testing_util::MakeTempDir();
  std::string path = dir + "/f.bin";
  std::ofstream(path) << "0123456789";
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // A position away from both ends shows that fsize puts it back rather than leaving it at the
  // start or the end.
  fseek(f, 3, SEEK_SET);
  EXPECT_EQ(Utility::fsize(f), 10);
  EXPECT_EQ(ftell(f), 3);
  fclose(f);

  EXPECT_TRUE(Utility::exist(path.c_str()));
  Utility::rm_if_exist(path.c_str());
  EXPECT_FALSE(Utility::exist(path.c_str()));
  Utility::rm_if_exist(path.c_str());  // missing: nothing happens
}

TEST(DirectoryTest, MakeDirCreatesEveryLevelOnceAndIsQuietAfterwards) {
  std::string dir = testing_util::MakeTempDir();
  std::string nested = dir + "/a/b/c";
  CaptureStdout();
  Utility::MakeDir(nested);
  // One message names the full path, though several levels are created.
  EXPECT_EQ(GetCapturedStdout(), "Creating path: " + nested + "\n");
  EXPECT_TRUE(Utility::IsDirExist(nested));
  CaptureStdout();
  Utility::MakeDir(nested);
  EXPECT_EQ(GetCapturedStdout(), "");

  // opendir fails on a regular file just as it does on a missing path, so both count as no
  // directory.
  std::ofstream(dir + "/file") << "x";
  EXPECT_FALSE(Utility::IsDirExist(dir + "/file"));
  EXPECT_FALSE(Utility::IsDirExist(dir + "/missing"));
}

TEST(DirectoryTest, MakeDirTakesNamesLiterallyWithoutAShell) {
  std::string dir = testing_util::MakeTempDir();
  // The slashes of dir inside the name still separate levels, so this makes a nested tree whose
  // first new level is "x; touch ". A shell given this text would have created dir/pwned, which
  // the last check looks for.
  std::string odd = dir + "/x; touch " + dir + "/pwned $(echo y)";
  CaptureStdout();
  Utility::MakeDir(odd);
  GetCapturedStdout();
  EXPECT_TRUE(Utility::IsDirExist(odd));
  EXPECT_FALSE(Utility::exist((dir + "/pwned").c_str()));
}

TEST(MatTypeTest, NamesDepthsAndTypes) {
  struct Case {
    int type;
    const char* name;
  } cases[] = {{CV_8UC1, "CV_8UC1"},   {CV_16UC1, "CV_16UC1"}, {CV_8UC3, "CV_8UC3"},
               {CV_64FC1, "CV_64FC1"}, {CV_32FC2, "CV_32FC2"}, {CV_64FC4, "CV_64FC4"},
               {CV_16SC3, "CV_16SC3"}};
  for (const Case& c : cases) EXPECT_EQ(Utility::GetMatType(cv::Mat(2, 2, c.type)), c.name);
  EXPECT_EQ(Utility::GetMatDepth(cv::Mat(2, 2, CV_8UC3)), "CV_8U");
  EXPECT_EQ(Utility::GetMatDepth(cv::Mat(2, 2, CV_16UC1)), "CV_16U");
  // Five 8-bit channels give code 0 + 4 * 8 = 32, above the highest named code, 30.
  EXPECT_EQ(Utility::GetMatType(cv::Mat(2, 2, CV_MAKETYPE(CV_8U, 5))), "Invalid type of matrix!");
}

TEST(ResizeFactorTest, UsesTheLargerSide) {
  // Both orientations have 640 as the larger side, and 320 / 640 is 0.5.
  EXPECT_FLOAT_EQ(Utility::GetResizeFactor(640, 480, 320), 0.5f);
  EXPECT_FLOAT_EQ(Utility::GetResizeFactor(480, 640, 320), 0.5f);
}

TEST(ReadDepthImageTest, KeepsSixteenBits) {
  std::string path = testing_util::MakeTempDir() + "/d.png";
  // 813 and 65535 both exceed 255, so a conversion to 8 bits on the way would change them.
  cv::Mat depth(4, 5, CV_16UC1, cv::Scalar(813));
  depth.at<uint16_t>(1, 2) = 65535;
  ASSERT_TRUE(cv::imwrite(path, depth));
  cv::Mat back = Utility::ReadDepthImage(path);
  // Asserted first because the element-wise comparison below needs two matrices of the same type.
  ASSERT_EQ(back.type(), CV_16UC1);
  EXPECT_EQ(cv::countNonZero(back != depth), 0);
}

TEST(InitSeedTest, SeedsBothGenerators) {
  CaptureStdout();
  cv::RNG rng = Utility::InitSeed(2);
  EXPECT_EQ(GetCapturedStdout(), "Random seed: 2\n");
  // cv::RNG keeps a nonzero seed as its initial state, which makes the seed readable here.
  EXPECT_EQ(rng.state, 2u);
  // Takes the first number after InitSeed, then reseeds by hand; equal numbers show that rand()
  // had been seeded with 2.
  int first = rand();
  srand(2);
  EXPECT_EQ(first, rand());

  CaptureStdout();
  // Read before the call, so the time InitSeed takes as its seed cannot be earlier.
  time_t before = time(nullptr);
  cv::RNG now = Utility::InitSeed(-1);
  GetCapturedStdout();
  EXPECT_GE(now.state, static_cast<uint64_t>(before));
}

TEST(InitSeedDeathTest, RefusesZeroAndOne) {
  // The failed assert aborts the child, and its text on stderr is what the pattern matches.
  EXPECT_DEATH(Utility::InitSeed(0), "Do not use 0 or 1 as seed");
  EXPECT_DEATH(Utility::InitSeed(1), "Do not use 0 or 1 as seed");
}

TEST(TimerTest, ComputesFromStoredTicks) {
  Utility::Timer timer;
  EXPECT_EQ(timer.GetSec(), 0.0);
  timer.start_ticks = 0;
  // The tick frequency is ticks per second, so 1.5 times it stands for 1.5 seconds on any machine.
  timer.stop_ticks = cv::getTickFrequency() * 1.5;
  EXPECT_DOUBLE_EQ(timer.GetSec(), 1.5);
  EXPECT_DOUBLE_EQ(timer.GetMsec(), timer.GetSec() * 1000.0);
  EXPECT_DOUBLE_EQ(timer.GetUsec(), timer.GetSec() * 1000.0 * 1000.0);
  CaptureStdout();
  timer.printf_ms();
  EXPECT_EQ(GetCapturedStdout(), "Time=1500.000 ms\n");

  Utility::Timer started;
  started.Start();
  EXPECT_LT(started.GetSec(), 0.0);  // never stopped: measures to tick 0
}

}  // namespace
