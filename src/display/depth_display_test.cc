/*
 * Pins down the numbers behind the depth pictures and the size fitting. Expected colours come from
 * running single grey levels through the same OpenCV colour map, so the tests hold no colour table
 * of their own. The C-API cases wrap cv::Mat pixels in IplImage headers and release only the
 * images that the functions under test return.
 */
#include "display/depth_display.h"

#include "util/check.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

// Maps a single-channel pixel, whereas the function under test expands grey to three equal
// channels first; both must end in the same colour.
cv::Vec3b OceanColor(int grey) {
  cv::Mat mapped;
  cv::applyColorMap(cv::Mat(1, 1, CV_8UC1, cv::Scalar(grey)), mapped, cv::COLORMAP_OCEAN);
  return mapped.at<cv::Vec3b>(0, 0);
}

}  // namespace

TEST(ModDepthForDisplayTest, MapsDepthsToOceanGreyLevels) {
  // The scale is 255 / 1000, so 1100 gives 600 * 0.255 = 153. Depths 499 and 0 would go negative
  // and 1501 and 65535 would pass 255, which exercises both clamps.
  const struct {
    int depth;
    int grey;
  } kCases[] = {{900, 102}, {500, 0}, {499, 0}, {0, 0}, {1100, 153},
                {1500, 255}, {1501, 255}, {65535, 255}};
  cv::Mat depth(2, 4, CV_16UC1);
  for (int i = 0; i < 8; ++i) depth.at<unsigned short>(i / 4, i % 4) = kCases[i].depth;
  const cv::Mat shown = Utility::ModDepthForDisplay(depth, 500, 1500);
  ASSERT_EQ(shown.type(), CV_8UC3);
  ASSERT_EQ(shown.size(), depth.size());
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(shown.at<cv::Vec3b>(i / 4, i % 4), OceanColor(kCases[i].grey))
        << "depth " << kCases[i].depth;
  }
  // The map really distinguishes the ends.
  EXPECT_NE(OceanColor(0), OceanColor(255));
}

TEST(ModDepthForDisplayDeathTest, RejectsOtherTypes) {
  // A default cv::Mat reports type CV_8UC1, so the empty image fails the same type check as the
  // others.
  const cv::Mat kInputs[] = {cv::Mat(), cv::Mat(4, 4, CV_8UC1, cv::Scalar(1)),
                             cv::Mat(4, 4, CV_16UC3, cv::Scalar(1))};
  for (const cv::Mat& input : kInputs) {
    // The failed check ends the process, so each call runs in a child process and the loop can go
    // on. The pattern is matched against the child's stderr.
    EXPECT_EXIT(Utility::ModDepthForDisplay(input, 500, 1500),
                testing::ExitedWithCode(Utility::kCheckFailStatus), "CV_16UC1");
  }
}

TEST(GetDepthImageForDisplayTest, ScalesMaskedRange) {
  // Depth 7000 is masked but above the 6553 cut-off, and 1001 is valid but unmasked, so neither
  // may raise the maximum above 1000.
  cv::Mat depth = (cv::Mat_<unsigned short>(1, 6) << 500, 1000, 7000, 499, 1001, 0);
  cv::Mat mask = (cv::Mat_<unsigned short>(1, 6) << 1, 1, 1, 0, 0, 0);
  // The header borrows the pixels of depth, which must therefore outlive it and is not released
  // through it.
  IplImage depth_ipl = cvIplImage(depth);
  IplImage mask_ipl = cvIplImage(mask);
  testing::internal::CaptureStdout();
  IplImage* result = Utility::GetDepthImageForDisplay(&depth_ipl, &mask_ipl);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Min: 500 MaxVal: 1000\n");
  const cv::Mat out = cv::cvarrToMat(result);
  // Only depths 500 and 1000 fall inside the range. The nearest gets 65535, and the farthest 65535
  // - 65404.2, truncated to 130.
  const unsigned short kExpected[] = {65535, 130, 65535, 65535, 65535, 65535};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(out.at<unsigned short>(0, c), kExpected[c]) << c;
  cvReleaseImage(&result);
}

// Depth 800 would be shaded if it were masked; with nothing masked the maximum stays -1 and no
// depth can pass the upper bound.
TEST(GetDepthImageForDisplayTest, EmptyMaskGivesWhite) {
  cv::Mat depth(3, 3, CV_16UC1, cv::Scalar(800));
  cv::Mat mask(3, 3, CV_16UC1, cv::Scalar(0));
  IplImage depth_ipl = cvIplImage(depth);
  IplImage mask_ipl = cvIplImage(mask);
  testing::internal::CaptureStdout();
  IplImage* result = Utility::GetDepthImageForDisplay(&depth_ipl, &mask_ipl);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Min: 65535 MaxVal: -1\n");
  EXPECT_EQ(cv::countNonZero(cv::cvarrToMat(result) != 65535), 0);
  cvReleaseImage(&result);
}

TEST(FitForDisplayTest, ScalesOnlyWhenASideReachesTheLimit) {
  const struct {
    int cols, rows, limit, want_cols, want_rows;
    bool same;
  } kCases[] = {{640, 480, 800, 640, 480, true}, {640, 480, 640, 640, 480, false},
                {640, 480, 320, 320, 240, false}, {100, 50, 100, 100, 50, false},
                {100, 50, 50, 50, 25, false}};
  for (const auto& c : kCases) {
    cv::Mat image(c.rows, c.cols, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat fitted = Utility::FitMatForDisplay(image, c.limit);
    EXPECT_EQ(fitted.size(), cv::Size(c.want_cols, c.want_rows)) << c.limit;
    // Comparing data pointers tells a shared image from a copy. At limit 640 the size is
    // unchanged, yet the pixels must be new.
    EXPECT_EQ(fitted.data == image.data, c.same) << c.limit;

    IplImage ipl = cvIplImage(image);
    IplImage* scaled = Utility::FitIplImageForDisplay(&ipl, c.limit);
    EXPECT_EQ(scaled == nullptr, c.same) << c.limit;
    // Null means the original is to be shown, so there is nothing to measure or release.
    if (scaled != nullptr) {
      EXPECT_EQ(scaled->width, c.want_cols);
      EXPECT_EQ(scaled->height, c.want_rows);
      EXPECT_EQ(scaled->nChannels, 3);
      cvReleaseImage(&scaled);
    }
  }
}

TEST(FitForDisplayTest, CImageSizeIsTruncatedMatSizeRounded) {
  // 101 x 53 scaled by 70/101: 53 x 0.693 = 36.7 rows.
  cv::Mat image(53, 101, CV_8UC1, cv::Scalar(9));
  IplImage ipl = cvIplImage(image);
  IplImage* scaled = Utility::FitIplImageForDisplay(&ipl, 70);
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(scaled->width, 70);
  EXPECT_EQ(scaled->height, 36);
  cvReleaseImage(&scaled);
  // cv::resize derives the size from the factor by rounding, so 36.7 rows become 37 here against
  // 36 above.
  EXPECT_EQ(Utility::FitMatForDisplay(image, 70).size(), cv::Size(70, 37));
}
