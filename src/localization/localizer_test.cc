/*
 * Exercises a Localizer from learning to extraction on small synthetic depth frames. AddToModel
 * counts depths into one 301-bin histogram per pixel, MakeModel smooths these and stores the first
 * peak in bkg_mat, RemoveBackground sets unwanted pixels to kBkgDepth, and ExtractMouse or Process
 * leaves at most one region and reports its box. Background tests therefore learn first and remove
 * afterwards. Tests that touch files use LocalizerFileTest, since the file names are relative, and
 * rejected input is checked in child processes because it ends the process.
 */
#include "localization/localizer.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "util/check.h"
#include "util/test_config.h"

namespace {

// Runs each test in a fresh working directory, where "bkg.png" and "hist.csv" go.
class LocalizerFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    old_dir_ = cwd;
    ASSERT_EQ(chdir(testing_util::MakeTempDir().c_str()), 0);
  }
  // The working directory belongs to the whole process, so later tests would otherwise start in
  // this test's directory.
  void TearDown() override { ASSERT_EQ(chdir(old_dir_.c_str()), 0); }

 private:
  std::string old_dir_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A localizer whose background is `bkg` everywhere, learned from one frame.
void LearnFlat(Localizer& loc, uint16_t bkg) {
  // One frame is enough: its single count smooths to (0 + 2 + 0 + 2) / 4 = 1 and each neighbour to
  // (1 + 2) / 4 = 0, rounded down, so the peak stays at `bkg`. This holds away from the ends of
  // the range; 601 would give 600.
  cv::Mat frame(loc.rows(), loc.cols(), CV_16UC1, cv::Scalar(bkg));
  loc.AddToModel(&frame);
  loc.MakeModel();
}

TEST(LocalizerTest, ConstructorGivesZeroModelOverOneBlock) {
  Localizer loc(3, 4);
  EXPECT_EQ(loc.bkg_fname, "bkg.png");
  ASSERT_EQ(loc.bkg_mat.type(), CV_16UC1);
  EXPECT_EQ(loc.bkg_mat.size(), cv::Size(4, 3));
  EXPECT_EQ(cv::countNonZero(loc.bkg_mat), 0);
  ASSERT_EQ(loc.hist_vec.size(), 12u);
  for (size_t i = 0; i < loc.hist_vec.size(); ++i) {
    const cv::Mat& h = loc.hist_vec[i];
    ASSERT_EQ(h.type(), CV_8UC1);
    ASSERT_EQ(h.size(), cv::Size(301, 1));
    EXPECT_EQ(cv::countNonZero(h), 0);
    // Consecutive histograms sit back to back in one allocation.
    EXPECT_EQ(h.data, loc.hist_vec[0].data + i * 301);
  }
}

// The range is inclusive at both ends: 600 goes to bin 0 and 900 to bin 300, while 599 and 901 are
// ignored. Two identical frames make each counted bin 2, and the sum over the histogram shows that
// no other bin was touched.
TEST(LocalizerTest, AddToModelCountsOnlyTheWorkingRange) {
  const uint16_t depths[] = {0, 599, 600, 750, 900, 901, kBkgDepth, 65535};
  const int counted[] = {0, 0, 1, 1, 1, 0, 0, 0};
  const int n = sizeof(depths) / sizeof(depths[0]);
  Localizer loc(2, n);
  cv::Mat frame(2, n, CV_16UC1, cv::Scalar(0));
  for (int c = 0; c < n; ++c) frame.at<uint16_t>(1, c) = depths[c];
  loc.AddToModel(&frame);
  loc.AddToModel(&frame);
  for (int c = 0; c < n; ++c) {
    SCOPED_TRACE(depths[c]);
    EXPECT_EQ(cv::countNonZero(loc.hist_vec[c]), 0);  // row 0 saw only 0
    const cv::Mat& h = loc.hist_vec[n + c];
    EXPECT_EQ(cv::sum(h)[0], 2 * counted[c]);
    if (counted[c]) {
      EXPECT_EQ(h.at<uint8_t>(0, depths[c] - 600), 2);
    }
  }
}

// Bins are 8-bit: depth 650 fills bin 50 up to 255, and the 256th frame takes it back to 0. A
// depth seen that often thus loses its whole count.
TEST(LocalizerTest, CountsWrapAfter255) {
  Localizer loc(1, 1);
  cv::Mat frame(1, 1, CV_16UC1, cv::Scalar(650));
  for (int i = 0; i < 255; ++i) loc.AddToModel(&frame);
  EXPECT_EQ(loc.hist_vec[0].at<uint8_t>(0, 50), 255);
  loc.AddToModel(&frame);
  EXPECT_EQ(loc.hist_vec[0].at<uint8_t>(0, 50), 0);
}

TEST(LocalizerTest, ConstantDepthBecomesTheBackground) {
  // 601 is the exception: the blur mirrors bin 1 around bin 0, so bins 0 and 1
  // smooth to the same count and the nearer one, 600, wins.
  const uint16_t seen[] = {600, 601, 602, 700, 899, 900};
  // With 99 counts, 601 smooths to (0 + 198 + 0 + 2) / 4 = 50 in bin 1 and (99 + 0 + 99 + 2) / 4 =
  // 50 in bin 0. At the far end 899 ties with 900 in the same way, but there the nearer depth is
  // the one seen.
  const uint16_t bkg[] = {600, 600, 602, 700, 899, 900};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(seen[i]);
    Localizer loc(2, 3);
    cv::Mat frame(2, 3, CV_16UC1, cv::Scalar(seen[i]));
    for (int k = 0; k < 99; ++k) loc.AddToModel(&frame);
    loc.MakeModel();
    EXPECT_EQ(cv::countNonZero(loc.bkg_mat != bkg[i]), 0);
  }
}

TEST(LocalizerTest, EqualPeaksGiveTheNearerDepth) {
  Localizer loc(1, 1);
  // The depths lie 5 bins apart so that their smoothed peaks do not overlap. The farther one is
  // fed first to show that the order of frames does not break the tie.
  cv::Mat near(1, 1, CV_16UC1, cv::Scalar(700)), far(1, 1, CV_16UC1, cv::Scalar(705));
  for (int i = 0; i < 10; ++i) {
    loc.AddToModel(&far);
    loc.AddToModel(&near);
  }
  loc.MakeModel();
  EXPECT_EQ(loc.bkg_mat.at<uint16_t>(0, 0), 700);
  // The histogram is left smoothed: 10 -> (0 + 20 + 0 + 2) / 4 = 5, neighbours 3.
  const cv::Mat& h = loc.hist_vec[0];
  EXPECT_EQ(h.at<uint8_t>(0, 100), 5);
  EXPECT_EQ(h.at<uint8_t>(0, 105), 5);
  EXPECT_EQ(h.at<uint8_t>(0, 99), 3);
  EXPECT_EQ(h.at<uint8_t>(0, 106), 3);
}

// An all-zero histogram has its first maximum in bin 0, so the background becomes 600. Depths up
// to 6 away from it, 600 to 606, are then removed and 607 is kept.
TEST(LocalizerTest, NeverFedPixelGetsTheNearestDepth) {
  Localizer loc(1, 1);
  cv::Mat nothing(1, 1, CV_16UC1, cv::Scalar(0));
  loc.AddToModel(&nothing);
  loc.MakeModel();
  EXPECT_EQ(loc.bkg_mat.at<uint16_t>(0, 0), 600);
  for (int d : {600, 606, 607, 900}) {
    SCOPED_TRACE(d);
    cv::Mat frame(1, 1, CV_16UC1, cv::Scalar(d));
    loc.RemoveBackground(&frame);
    EXPECT_EQ(frame.at<uint16_t>(0, 0), d <= 606 ? kBkgDepth : d);
  }
}

// The tolerance around the background is inclusive: 694 and 706 are 6 away from 700 and go, 693
// and 707 are 7 away and stay. Depths outside 600 to 900 become kBkgDepth however far they are
// from the background.
TEST(LocalizerTest, RemoveBackgroundKeepsOnlyInRangeDepthsOffTheBackground) {
  struct Case {
    uint16_t depth;
    bool kept;
  };
  const Case cases[] = {{0, false},   {599, false}, {600, true},  {693, true},
                        {694, false}, {700, false}, {706, false}, {707, true},
                        {900, true},  {901, false}, {kBkgDepth, false}};
  const int n = sizeof(cases) / sizeof(cases[0]);
  Localizer loc(1, n);
  LearnFlat(loc, 700);
  cv::Mat frame(1, n, CV_16UC1);
  for (int c = 0; c < n; ++c) frame.at<uint16_t>(0, c) = cases[c].depth;
  loc.RemoveBackground(&frame);
  for (int c = 0; c < n; ++c) {
    SCOPED_TRACE(cases[c].depth);
    EXPECT_EQ(frame.at<uint16_t>(0, c), cases[c].kept ? cases[c].depth : kBkgDepth);
  }
}

TEST(LocalizerTest, RemoveBackgroundWorksOnARoiFrame) {
  Localizer loc(2, 2);
  LearnFlat(loc, 800);
  cv::Mat big(4, 4, CV_16UC1, cv::Scalar(800));
  // The ROI shares memory with `big`, whose rows are 4 pixels apart, so code that walked the ROI
  // as one continuous block would hit pixels outside it. Of the 16 pixels, 16 - 4 = 12 must keep
  // 800.
  cv::Mat roi = big(cv::Rect(1, 1, 2, 2));
  loc.RemoveBackground(&roi);
  EXPECT_EQ(cv::countNonZero(big == 800), 12);  // only the ROI was touched
  EXPECT_EQ(cv::countNonZero(roi == kBkgDepth), 4);
}

// The literal form: OpenCV's blur of each histogram, then its first maximum.
void ReferenceMakeModel(Localizer& loc) {
  for (int r = 0; r < loc.rows(); ++r) {
    for (int c = 0; c < loc.cols(); ++c) {
      cv::Mat& h = loc.hist_vec[r * loc.cols() + c];
      // A sigma of 0 is derived from the kernel width, giving weights 1/4, 1/2, 1/4. The default
      // border mirrors without repeating the end bin, so bin 0 sees bin 1 on both sides.
      cv::GaussianBlur(h, h, cv::Size(3, 1), 0, 0, cv::BORDER_DEFAULT);
      cv::Point max_loc;
      cv::minMaxLoc(h, nullptr, nullptr, nullptr, &max_loc);
      loc.bkg_mat.at<uint16_t>(r, c) = static_cast<uint16_t>(600 + max_loc.x);
    }
  }
}

TEST(LocalizerTest, MakeModelMatchesTheLiteralBlurAndFirstMaximum) {
  Localizer fast(480, 640), reference(480, 640);
  cv::Mat block(480 * 640, 301, CV_8UC1);
  cv::RNG rng(12345);
  // Full-range counts test the rounding and the 255 end; counts of 0..3 and
  // sparse histograms make many ties; a few rows stay never-fed.
  cv::Mat full = block.rowRange(0, 100000), small = block.rowRange(100000, 200000),
          sparse = block.rowRange(200000, 300000), empty = block.rowRange(300000, 480 * 640);
  rng.fill(full, cv::RNG::UNIFORM, 0, 256);
  rng.fill(small, cv::RNG::UNIFORM, 0, 4);
  rng.fill(sparse, cv::RNG::UNIFORM, 0, 40);
  sparse.setTo(0, sparse < 36);
  empty.setTo(0);
  for (size_t i = 0; i < fast.hist_vec.size(); ++i) {
    // Size and type already match, so copyTo writes into the existing histogram instead of
    // allocating a new one, and the back-to-back layout stays. Each model needs its own copy
    // because smoothing overwrites the counts.
    block.row(static_cast<int>(i)).copyTo(fast.hist_vec[i]);
    block.row(static_cast<int>(i)).copyTo(reference.hist_vec[i]);
  }
  fast.MakeModel();
  ReferenceMakeModel(reference);
  EXPECT_EQ(cv::countNonZero(fast.bkg_mat != reference.bkg_mat), 0);
  size_t differing = 0;
  for (size_t i = 0; i < fast.hist_vec.size(); ++i)
    differing += cv::countNonZero(fast.hist_vec[i] != reference.hist_vec[i]);
  EXPECT_EQ(differing, 0u);
}

TEST_F(LocalizerFileTest, HistogramOfAFreshModel) {
  Localizer loc(2, 3);
  loc.PrintHistogram(1, 2);
  std::string expected;
  for (int d = 600; d <= 900; ++d) expected += std::to_string(d) + ",0\n";
  expected += "\n";
  EXPECT_EQ(ReadAll("hist.csv"), expected);
}

TEST_F(LocalizerFileTest, HistogramShowsCountsOfTheChosenPixel) {
  Localizer loc(2, 3);
  cv::Mat frame(2, 3, CV_16UC1, cv::Scalar(0));
  frame.at<uint16_t>(1, 2) = 900;
  frame.at<uint16_t>(0, 0) = 600;
  loc.AddToModel(&frame);
  loc.PrintHistogram(1, 2);
  const std::string text = ReadAll("hist.csv");
  // The leading newline ties the match to the start of a line, and the blank line marks the end of
  // the table. If pixel (0, 0) were printed instead, the text would start with 600,1.
  EXPECT_NE(text.find("\n899,0\n900,1\n\n"), std::string::npos);
  EXPECT_EQ(text.find("600,0\n"), 0u);
}

TEST_F(LocalizerFileTest, BackgroundRoundTripsThroughThePng) {
  Localizer writer(48, 64);
  // The upper bound is exclusive, so the values span the full 16 bits and a loss of precision on
  // the way through the file shows.
  cv::randu(writer.bkg_mat, 0, 65536);
  writer.WriteBackground();
  Localizer reader(48, 64);
  reader.ReadBackground();
  ASSERT_EQ(reader.bkg_mat.type(), CV_16UC1);
  EXPECT_EQ(cv::countNonZero(reader.bkg_mat != writer.bkg_mat), 0);
}

TEST_F(LocalizerFileTest, WriteBackgroundBeforeAModelStoresZeros) {
  Localizer loc(4, 5);
  loc.WriteBackground();
  // Without IMREAD_UNCHANGED, imread would convert the image to 8-bit colour and hide the stored
  // type.
  cv::Mat stored = cv::imread("bkg.png", cv::IMREAD_UNCHANGED);
  ASSERT_EQ(stored.type(), CV_16UC1);
  EXPECT_EQ(cv::countNonZero(stored), 0);
}

TEST_F(LocalizerFileTest, FailedBackgroundWriteIsReported) {
  Localizer loc(4, 5);
  loc.bkg_fname = "no_such_dir/bkg.png";
  // Capturing has to start before the call. A failed write reports the path and returns, unlike a
  // failed read, which ends the process.
  testing::internal::CaptureStderr();
  loc.WriteBackground();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no_such_dir/bkg.png"), std::string::npos);
}

// Each broken "bkg.png" stops the process with the file and what is wrong.
TEST_F(LocalizerFileTest, BrokenBackgroundFilesAreRejected) {
  struct Case {
    const char* name;
    cv::Mat image;      // written as bkg.png unless empty
    const char* bytes;  // otherwise written verbatim unless null
    const char* message;
  };
  const Case cases[] = {
      {"missing", cv::Mat(), nullptr, "bkg.png is missing"},
      {"not an image", cv::Mat(), "not a png at all", "bkg.png is not a readable image"},
      {"8-bit", cv::Mat(4, 5, CV_8UC1, cv::Scalar(7)), nullptr, "must be 16-bit single-channel, it is CV_8UC1"},
      {"colour", cv::Mat(4, 5, CV_16UC3, cv::Scalar(700, 700, 700)), nullptr,
       "must be 16-bit single-channel, it is CV_16UC3"},
      {"wrong size", cv::Mat(5, 4, CV_16UC1, cv::Scalar(700)), nullptr,
       "bkg.png is 5 x 4 \\(rows x cols\\), the model is 4 x 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("bkg.png");
    if (!c.image.empty()) {
      ASSERT_TRUE(cv::imwrite("bkg.png", c.image));
    }
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the read.
    if (c.bytes != nullptr) std::ofstream("bkg.png") << c.bytes;
    Localizer loc(4, 5);
    // EXPECT_EXIT runs the call in a child process, so the loop goes on. The message is a regular
    // expression, hence the escaped parentheses in the cases.
    EXPECT_EXIT(loc.ReadBackground(), ::testing::ExitedWithCode(Utility::kCheckFailStatus),
                std::string("ReadBackground.*") + c.message);
  }
}

TEST(LocalizerDeathTest, FramesOfAnotherFormatAreRejected) {
  Localizer loc(4, 5);
  struct Case {
    cv::Mat frame;
    const char* message;
  };
  // The 5 x 4 frame holds as many pixels as the model, so the shape itself has to be compared, not
  // just the pixel count.
  const Case cases[] = {
      {cv::Mat(5, 4, CV_16UC1, cv::Scalar(700)), "is 5 x 4 \\(rows x cols\\), the model is 4 x 5"},
      {cv::Mat(480, 640, CV_16UC1, cv::Scalar(700)), "is 480 x 640 \\(rows x cols\\), the model is 4 x 5"},
      {cv::Mat(4, 5, CV_8UC1, cv::Scalar(7)), "must be CV_16UC1, got CV_8UC1"},
      {cv::Mat(4, 5, CV_32FC1, cv::Scalar(700)), "must be CV_16UC1, got CV_32FC1"},
      {cv::Mat(), "must be CV_16UC1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    cv::Mat frame = c.frame;
    EXPECT_EXIT(loc.AddToModel(&frame), ::testing::ExitedWithCode(Utility::kCheckFailStatus),
                std::string("AddToModel.*") + c.message);
    EXPECT_EXIT(loc.RemoveBackground(&frame), ::testing::ExitedWithCode(Utility::kCheckFailStatus),
                std::string("RemoveBackground.*") + c.message);
  }
}

TEST(LocalizerDeathTest, HistogramPositionOutsideTheModelIsRejected) {
  Localizer loc(4, 5);
  // Each axis needs its own check: (0, 5) gives row-major index 5, which is a valid histogram, but
  // that of pixel (1, 0).
  const cv::Point outside[] = {{-1, 0}, {0, -1}, {4, 0}, {0, 5}};  // (row, col)
  for (const cv::Point& p : outside) {
    EXPECT_EXIT(loc.PrintHistogram(p.x, p.y), ::testing::ExitedWithCode(Utility::kCheckFailStatus),
                "PrintHistogram.*lies outside the 4 x 5 model");
  }
}

// ---- Mouse extraction -------------------------------------------------------

constexpr int kRows = 60;
constexpr int kCols = 80;

// The frame is handed over to ExtractMouse or Process; the tests delete just the image that comes
// back.
cv::Mat* EmptyFrame() { return new cv::Mat(kRows, kCols, CV_16UC1, cv::Scalar(kBkgDepth)); }

// Fills `box` with depths that vary per pixel, so a lost or moved pixel shows.
void PaintBlob(cv::Mat& frame, const cv::Rect& box) {
  for (int r = box.y; r < box.y + box.height; ++r)
    for (int c = box.x; c < box.x + box.width; ++c)
      frame.at<uint16_t>(r, c) = static_cast<uint16_t>(650 + (r * 7 + c) % 100);
}

// Pixels where `result` differs from `expected`.
int Differences(const cv::Mat& result, const cv::Mat& expected) {
  return cv::countNonZero(result != expected);
}

// The two squares straddle the area limit: an outline through the border pixels' centres encloses
// 23 * 23 = 529 px² for 24 x 24 and 22 * 22 = 484 px² for 23 x 23. In the two-blob case the
// smaller one encloses 24 * 24 = 576 px², so it is dropped for being second, not for being too
// small.
TEST(ExtractMouseTest, BlobsAreKeptOrDropped) {
  struct Case {
    const char* name;
    std::vector<cv::Rect> blobs;
    int kept;  // index of the blob that stays, -1 for none
  };
  const cv::Rect unchanged(1, 2, 3, 4);
  const Case cases[] = {
      {"nothing", {}, -1},
      {"24 x 24 square", {cv::Rect(10, 10, 24, 24)}, 0},
      {"23 x 23 square", {cv::Rect(10, 10, 23, 23)}, -1},
      {"two blobs", {cv::Rect(2, 2, 25, 25), cv::Rect(40, 20, 30, 35)}, 1},
      {"on the corner", {cv::Rect(0, 0, 30, 30)}, 0},
      {"along the far border", {cv::Rect(50, 30, 30, 30)}, 0},
      {"whole frame", {cv::Rect(0, 0, kCols, kRows)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat* frame = EmptyFrame();
    for (const cv::Rect& blob : c.blobs) PaintBlob(*frame, blob);
    cv::Mat expected(kRows, kCols, CV_16UC1, cv::Scalar(kBkgDepth));
    if (c.kept >= 0) {
      const cv::Rect& box = c.blobs[c.kept];
      (*frame)(box).copyTo(expected(box));
    }
    cv::Rect rect = unchanged;
    Localizer loc(kRows, kCols);
    cv::Mat* mouse = loc.ExtractMouse(frame, rect);
    ASSERT_EQ(mouse->type(), CV_16UC1);
    ASSERT_EQ(mouse->size(), cv::Size(kCols, kRows));
    EXPECT_EQ(Differences(*mouse, expected), 0);
    EXPECT_EQ(rect, c.kept >= 0 ? c.blobs[c.kept] : unchanged);
    delete mouse;
  }
}

TEST(ExtractMouseTest, LinesThinnerThanThreePixelsVanish) {
  cv::Mat* frame = EmptyFrame();
  // A grid of 2-pixel-wide lines whose outline encloses far more than 500 px².
  for (int i = 0; i < 5; ++i) {
    // Even where two lines cross, no full 3 x 3 square is covered, so the opening leaves nothing.
    PaintBlob(*frame, cv::Rect(5 + 12 * i, 5, 2, 50));
    PaintBlob(*frame, cv::Rect(5, 5 + 12 * i, 50, 2));
  }
  cv::Rect rect(1, 2, 3, 4);
  Localizer loc(kRows, kCols);
  cv::Mat* mouse = loc.ExtractMouse(frame, rect);
  EXPECT_EQ(cv::countNonZero(*mouse != kBkgDepth), 0);
  EXPECT_EQ(rect, cv::Rect(1, 2, 3, 4));
  delete mouse;
}

TEST(ExtractMouseTest, RingKeepsItsHoleAsItWas) {
  cv::Mat* frame = EmptyFrame();
  const cv::Rect outer(10, 10, 40, 40), hole(20, 20, 20, 20);
  PaintBlob(*frame, outer);
  (*frame)(hole).setTo(kBkgDepth);
  frame->at<uint16_t>(30, 30) = 777;  // a speck inside the hole: inside the region, so kept
  // A 3 x 3 speck survives the opening, so it is the choice of the largest region that drops it.
  PaintBlob(*frame, cv::Rect(60, 5, 3, 3));  // a speck outside: dropped
  cv::Mat expected(kRows, kCols, CV_16UC1, cv::Scalar(kBkgDepth));
  (*frame)(outer).copyTo(expected(outer));
  cv::Rect rect;
  Localizer loc(kRows, kCols);
  cv::Mat* mouse = loc.ExtractMouse(frame, rect);
  EXPECT_EQ(Differences(*mouse, expected), 0);
  EXPECT_EQ(mouse->at<uint16_t>(30, 30), 777);
  EXPECT_EQ(rect, outer);
  delete mouse;
}

TEST(ExtractMouseTest, BoxOfTheLastMouseIsKept) {
  Localizer loc(kRows, kCols);
  cv::Rect rect;
  cv::Mat* frame = EmptyFrame();
  PaintBlob(*frame, cv::Rect(7, 9, 30, 25));
  cv::Mat* mouse = loc.ExtractMouse(frame, rect);
  EXPECT_EQ(rect, cv::Rect(7, 9, 30, 25));
  delete mouse;
  // With no region found the box keeps its old value, so of the two results just the image tells
  // that the mouse is gone.
  mouse = loc.ExtractMouse(EmptyFrame(), rect);
  EXPECT_EQ(rect, cv::Rect(7, 9, 30, 25));
  EXPECT_EQ(cv::countNonZero(*mouse != kBkgDepth), 0);
  delete mouse;
}

TEST(ExtractMouseTest, ProcessRemovesTheFloorThenKeepsTheMouse) {
  Localizer loc(kRows, kCols);
  LearnFlat(loc, 800);
  // 803 is within 6 of the learned 800 and is removed, while the body at 760 is 40 away and stays.
  cv::Mat* frame = new cv::Mat(kRows, kCols, CV_16UC1, cv::Scalar(803));  // floor, with noise
  frame->at<uint16_t>(0, 0) = 0;
  const cv::Rect body(20, 15, 30, 20);
  (*frame)(body).setTo(760);
  frame->at<uint16_t>(25, 30) = 801;  // floor seen inside the body stays removed
  cv::Rect rect;
  cv::Mat* mouse = loc.Process(frame, rect);
  EXPECT_EQ(rect, body);
  EXPECT_EQ(cv::countNonZero(*mouse == 760), 30 * 20 - 1);
  EXPECT_EQ(cv::countNonZero(*mouse == kBkgDepth), kRows * kCols - 30 * 20 + 1);
  delete mouse;
}

}  // namespace
