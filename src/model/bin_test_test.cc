/*
 * Follows the split-node tests from text to answer: parsing a line, loading a file through
 * TreeData::LoadTest, writing lines back, and evaluating probes on a cv::Mat pixel or a scaled
 * IplImage patch. Loading hands out raw pointers, so the cases that load successfully pass them to
 * Free. A failed check ends the process, so those cases run as death tests that match the exit
 * status and the message.
 */
#include "model/bin_test.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "model/forest_testing.h"
#include "model/tree.h"
#include "util/config.h"
#include "util/test_config.h"

namespace {

using model_testing::WriteText;

// EXPECT_EQ does not stop the caller, so a line that leaves the pointer unset gives a null result,
// which the callers catch with ASSERT_NE after their dynamic_cast.
std::unique_ptr<Test_> ParseLine(const std::string& line) {
  Test_* test = nullptr;
  EXPECT_EQ(Test_::Parse(line, &test), Test_::LineKind::kTest) << line;
  return std::unique_ptr<Test_>(test);
}

std::vector<Test_*> LoadFrom(const std::string& path) {
  std::vector<Test_*> tests;
  TreeData::LoadTest(path, tests);
  return tests;
}

void Free(std::vector<Test_*>& tests) {
  for (Test_* test : tests) delete test;
  tests.clear();
}

TEST(BinTest, KindALineAndItsProbesOnAMatPatch) {
  // Kind A puts the column offset first, so "3 -2" means 3 columns right and 2 rows up; kind B
  // puts the row offset first.
  auto test = ParseLine("A 3 -2 0 5");
  TestA* a = dynamic_cast<TestA*>(test.get());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->dx1, 3);
  EXPECT_EQ(a->dy1, -2);
  EXPECT_EQ(a->dx2, 0);
  EXPECT_EQ(a->dy2, 5);
  // At (row 10, col 20) it compares (8, 23) with (15, 20).
  cv::Mat depth(30, 40, CV_16UC1, cv::Scalar(500));
  MatPatch pixel{&depth, 10, 20};
  depth.at<uint16_t>(8, 23) = 600;
  EXPECT_EQ(a->testReg(pixel), 1);
  depth.at<uint16_t>(15, 20) = 600;
  EXPECT_EQ(a->testReg(pixel), 0);  // equal probes answer 0
  depth.at<uint16_t>(15, 20) = 601;
  EXPECT_EQ(a->testReg(pixel), 0);
}

TEST(BinTest, ProbeOutsideTheImageReadsBackground) {
  TestA a(-5, 0, 0, 0);  // first probe left of the image at column 2
  // Every pixel is 6552, one below background, so an outside probe wins by the smallest margin
  // (6553 > 6552). A probe that wrongly read a pixel of the image would tie and answer 0.
  cv::Mat depth(10, 10, CV_16UC1, cv::Scalar(kBkgDepth - 1));
  EXPECT_EQ(a.testReg(MatPatch{&depth, 3, 2}), 1);
  TestA b(0, 0, 0, 1000000);  // far below the image
  EXPECT_EQ(b.testReg(MatPatch{&depth, 3, 2}), 0);
  // 9 + INT32_MAX does not fit in 32 bits, so the sum has to be formed in the 64-bit coordinates
  // ReadDepthProbe takes. Both probes then fall outside, and 6553 > 6553 is false.
  TestA extreme(INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX);
  EXPECT_EQ(extreme.testReg(MatPatch{&depth, 9, 9}), 0);
}

TEST(BinTest, KindBLineMaskAndPatchProbe) {
  struct Case {
    const char* line;
    int dy, dx, mask;
  };
  // The mask keeps only 8 bits: 257 wraps to 1 and -1 becomes 255.
  for (const Case& c : {Case{"B 4 -1 6", 4, -1, 6}, Case{"B 0 0 257", 0, 0, 1}, Case{"B 1 2 -1", 1, 2, 255}}) {
    auto test = ParseLine(c.line);
    TestB* b = dynamic_cast<TestB*>(test.get());
    ASSERT_NE(b, nullptr) << c.line;
    EXPECT_EQ(b->dy, c.dy) << c.line;
    EXPECT_EQ(b->dx, c.dx) << c.line;
    EXPECT_EQ(b->mask, c.mask) << c.line;
  }
  TestB b(4, -1, 6);
  IplImage* bytes = cvCreateImage(cvSize(40, 30), IPL_DEPTH_8U, 1);
  cvSetZero(bytes);
  Patch patch;
  patch.byte_image.img = bytes;
  patch.byte_image.own = true;  // released with the patch
  patch.byte_image.pixel_step = 1;
  patch.byte_image.row = 10;
  patch.byte_image.col = 20;
  // Mask 6 has bits 2 and 4 set. One shared bit is enough for 1, so 2, 4 and 6 pass while 1 and 8
  // do not.
  for (int value : {1, 2, 4, 8, 6}) {
    CV_IMAGE_ELEM(bytes, uint8_t, 14, 19) = static_cast<uint8_t>(value);
    EXPECT_EQ(b.test(patch, 1.0f), (value & 6) != 0 ? 1 : 0) << value;
  }
}

TEST(BinTest, ScaledPatchFormsTruncateTowardZeroAndPblThreshold) {
  IplImage* depth = cvCreateImage(cvSize(20, 20), IPL_DEPTH_16U, 1);
  cvSet(depth, cvScalar(1000));
  Patch patch(depth);
  EXPECT_EQ(patch.depth.pixel_step, 2);
  EXPECT_FALSE(patch.depth.own);
  patch.depth.row = 10;
  patch.depth.col = 10;
  // Offsets 3 and -3 at scale 0.5 read columns 11 and 9.
  TestA a(3, 0, -3, 0);
  // 1011 - 1000 = 11 is just above the difference of 10 that testPbl has to exceed.
  CV_IMAGE_ELEM(depth, uint16_t, 10, 11) = 1011;
  EXPECT_EQ(a.testReg(patch, 0.5f), 1);
  EXPECT_EQ(a.testPbl(patch, 0.5f), 1);
  CV_IMAGE_ELEM(depth, uint16_t, 10, 11) = 1010;
  EXPECT_EQ(a.testPbl(patch, 0.5f), 0);  // a difference of exactly 10
  // -3 * 0.5 = -1.5 must become -1: rounding down would read column 8, still 1000, and testReg
  // would answer 1. testPbl answers 1 although the first probe is the smaller (1010 against 1030),
  // so it goes by the size of the difference, not its sign.
  CV_IMAGE_ELEM(depth, uint16_t, 10, 9) = 1030;
  EXPECT_EQ(a.testReg(patch, 0.5f), 0);
  EXPECT_EQ(a.testPbl(patch, 0.5f), 1);
  // The patch does not own this image, so the case releases it itself.
  cvReleaseImage(&depth);
}

TEST(BinTest, UnsupportedFormsStop) {
  // TestB overrides neither testReg nor testPbl, so both calls reach the base class, which stops
  // the program. EXPECT_EXIT runs each in a child process, so the second still gets its turn.
  TestB b(0, 0, 1);
  cv::Mat depth(4, 4, CV_16UC1, cv::Scalar(0));
  EXPECT_EXIT(b.testReg(MatPatch{&depth, 1, 1}), testing::ExitedWithCode(Utility::kCheckFailStatus),
              "Check failed: false");
  Patch patch;
  EXPECT_EXIT(b.testPbl(patch, 1.0f), testing::ExitedWithCode(Utility::kCheckFailStatus), "Check failed: false");
}

TEST(BinTest, WriteReadRoundTripWithExactLines) {
  const std::string dir = testing_util::MakeTempDir();
  const std::string path = dir + "/tests.txt";
  {
    // The inner scope closes the stream, which flushes the lines before the file is read back.
    std::ofstream out(path);
    TestA(3, -2, 0, 5).write(out);
    // The mask is a uint8_t, which a stream would print as one character; the expected text below
    // demands the digits 200.
    TestB(4, -1, 200).write(out);
    TestA(-30, 30, 7, -7).write(out);
  }
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "A 3 -2 0 5\nB 4 -1 200\nA -30 30 7 -7\n");
  std::vector<Test_*> tests = LoadFrom(path);
  ASSERT_EQ(tests.size(), 3u);
  TestA* a = dynamic_cast<TestA*>(tests[2]);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->dx1, -30);
  EXPECT_EQ(a->dy2, -7);
  TestB* b = dynamic_cast<TestB*>(tests[1]);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->mask, 200);
  Free(tests);
}

TEST(BinTest, LoadingStopsAtEndOrFirstLineWithoutATest) {
  const std::string dir = testing_util::MakeTempDir();
  // The first line has 9 + 1100 = 1109 characters. The 1023 that are read hold a complete test,
  // but loading ends there and the second line is never reached, hence 1 below.
  const std::string long_line = "A 1 2 3 4" + std::string(1100, ' ') + "\nA 5 6 7 8\n";
  struct Case {
    const char* name;
    std::string text;
    size_t loaded;
  };
  // A line without a test ends the load quietly, and valid lines after it are not read: A, C, A
  // gives 1, not 2.
  const Case cases[] = {
      {"trailing newline", "A 1 2 3 4\nB 1 1 1\nA 0 0 1 1\n", 3},
      {"no trailing newline", "A 1 2 3 4\nB 1 1 1\nA 0 0 1 1", 3},
      {"other kind letter", "A 1 2 3 4\nC 1 2 3 4\nA 0 0 1 1\n", 1},
      {"lower case", "A 1 2 3 4\na 1 2 3 4\n", 1},
      {"empty line", "A 1 2 3 4\n\nA 0 0 1 1\n", 1},
      {"empty file", "", 0},
      {"extra tokens ignored", "A 1 2 3 4 99 x\n", 1},
      {"line over 1023 characters", long_line, 1},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/t.txt";
    WriteText(path, c.text);
    std::vector<Test_*> tests = LoadFrom(path);
    EXPECT_EQ(tests.size(), c.loaded) << c.name;
    Free(tests);
  }
}

TEST(BinTest, MalformedTestLineRejectsTheFile) {
  const std::string dir = testing_util::MakeTempDir();
  const std::string path = dir + "/bad.txt";
  for (const char* text : {"A 1 2 3 4\nA 1 2 x 4\n", "A 1 2 3 4\nB 1 2\n", "A 99999999999 0 0 0\n"}) {
    WriteText(path, text);
    std::vector<Test_*> tests;
    EXPECT_EXIT(TreeData::LoadTest(path, tests), testing::ExitedWithCode(Utility::kCheckFailStatus),
                "bad.txt: line [12]:")
        << text;
  }
}

TEST(BinTest, MissingFileStopsWithFileCheck) {
  std::vector<Test_*> tests;
  // The reader names the file, then the failed check (on standard output,
  // sent to standard error here where the death test reads it).
  EXPECT_EXIT(
      {
        dup2(2, 1);
        TreeData::LoadTest("/nonexistent/tests.txt", tests);
      },
      testing::ExitedWithCode(255),
      "Reading: /nonexistent/tests\\.txt\n(.|\n)*Utility_Check\\(f\\.good\\(\\)\\) : .*tree\\.cc : line");
}

TEST(BinTest, ConfiguredFileIsLoaded) {
  const std::string data = testing_util::LoadTestConfig();
  // The one-argument LoadTest takes its path from the configuration, so the configuration must be
  // loaded and this file written before the call.
  WriteText(Config()->btests_fpath, "A 1 2 3 4\n");
  std::vector<Test_*> tests;
  testing::internal::CaptureStdout();
  TreeData::LoadTest(tests);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Reading: " + Config()->btests_fpath + "\n");
  EXPECT_EQ(tests.size(), 1u);
  Free(tests);
}

}  // namespace
