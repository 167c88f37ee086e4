#include "localization/localizer.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdio>
#include <cstring>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "util/check.h"
#include "util/image_file.h"
#include "util/utility.h"

// A frame the model cannot take (wrong type or size) stops the process with the
// expected and the actual format; the check names the calling operation.
#define CHECK_FRAME(depth)                                                        \
  do {                                                                            \
    CHECK_COND_MSG((depth).type() == CV_16UC1,                                    \
                   "depth image must be CV_16UC1, got %s",                        \
                   Utility::GetMatType(depth).c_str());                           \
    CHECK_COND_MSG((depth).rows == rows_ && (depth).cols == cols_,                \
                   "depth image is %d x %d (rows x cols), the model is %d x %d",  \
                   (depth).rows, (depth).cols, rows_, cols_);                     \
  } while (0)

Localizer::Localizer(int rows, int cols)
    : bkg_fname("bkg.png"),
      bkg_mat(cv::Mat::zeros(rows, cols, CV_16UC1)),
      rows_(rows),
      cols_(cols),
      hist_block_(cv::Mat::zeros(rows * cols, kBinNum, CV_8UC1)) {
  assert(rows > 0 && cols > 0);
  // Plain headers over the block rather than row() views: OpenCV treats a row
  // view as part of its parent image, and its filters then read the
  // neighbouring rows at the borders. Each histogram must filter as an image of
  // its own.
  hist_vec.reserve(static_cast<size_t>(rows) * cols);
  for (int i = 0; i < rows * cols; ++i)
    hist_vec.emplace_back(1, kBinNum, CV_8UC1, hist_block_.ptr<uint8_t>(i));
}

Localizer::~Localizer() = default;

void Localizer::AddToModel(const cv::Mat* depth) {
  assert(depth != nullptr);
  CHECK_FRAME(*depth);
  for (int r = 0; r < rows_; ++r) {
    const uint16_t* d = depth->ptr<uint16_t>(r);
    uint8_t* hist = hist_block_.ptr<uint8_t>(r * cols_);
    for (int c = 0; c < cols_; ++c, hist += kBinNum) {
      const unsigned bin = static_cast<unsigned>(d[c]) - kMinDepth;  // wraps below the range
      if (bin < static_cast<unsigned>(kBinNum)) ++hist[bin];  // uint8_t wraps 255 -> 0
    }
  }
}

namespace {

// One smoothed bin: (left + 2 * centre + right) / 4, rounded half up, as
// OpenCV's 8-bit Gaussian blur computes it with its fixed-point kernel.
inline uint8_t SmoothBin(int left, int centre, int right) {
  return static_cast<uint8_t>((left + 2 * centre + right + 2) >> 2);
}

// Smooths one histogram in place with (1/4, 1/2, 1/4), mirroring the ends
// around the first and last bin (h[-1] = h[1], h[n] = h[n-2]), and returns the
// first bin of the largest smoothed count.
int SmoothAndFindPeak(uint8_t* h) {
  constexpr int n = Localizer::kBinNum;
  uint8_t s[n];
  s[0] = SmoothBin(h[1], h[0], h[1]);
  int b = 1;
  uint8_t top = s[0];
#if CV_SIMD128
  // 16 bins at a time in 16-bit lanes; the loads stay inside this histogram.
  const cv::v_uint16x8 two = cv::v_setall_u16(2);
  cv::v_uint8x16 vtop = cv::v_setall_u8(0);
  for (; b + 16 < n; b += 16) {
    cv::v_uint16x8 l0, l1, c0, c1, r0, r1;
    cv::v_expand(cv::v_load(h + b - 1), l0, l1);
    cv::v_expand(cv::v_load(h + b), c0, c1);
    cv::v_expand(cv::v_load(h + b + 1), r0, r1);
    const cv::v_uint16x8 s0 = (l0 + (c0 << 1) + r0 + two) >> 2;
    const cv::v_uint16x8 s1 = (l1 + (c1 << 1) + r1 + two) >> 2;
    const cv::v_uint8x16 smoothed = cv::v_pack(s0, s1);
    cv::v_store(s + b, smoothed);
    vtop = cv::v_max(vtop, smoothed);
  }
  top = std::max(top, cv::v_reduce_max(vtop));
#endif
  for (; b < n - 1; ++b) {
    s[b] = SmoothBin(h[b - 1], h[b], h[b + 1]);
    top = std::max(top, s[b]);
  }
  s[n - 1] = SmoothBin(h[n - 2], h[n - 1], h[n - 2]);
  top = std::max(top, s[n - 1]);
  std::memcpy(h, s, n);
  return static_cast<int>(static_cast<const uint8_t*>(std::memchr(s, top, n)) - s);
}

}  // namespace

void Localizer::MakeModel() {
  for (int r = 0; r < rows_; ++r) {
    uint16_t* bkg = bkg_mat.ptr<uint16_t>(r);
    uint8_t* hist = hist_block_.ptr<uint8_t>(r * cols_);
    for (int c = 0; c < cols_; ++c, hist += kBinNum)
      bkg[c] = static_cast<uint16_t>(kMinDepth + SmoothAndFindPeak(hist));
  }
  printf("Background model computed\n");
  fflush(stdout);
}

void Localizer::RemoveBackground(cv::Mat* depth) {
  assert(depth != nullptr);
  CHECK_FRAME(*depth);
  for (int r = 0; r < rows_; ++r) {
    uint16_t* d = depth->ptr<uint16_t>(r);
    const uint16_t* bkg = bkg_mat.ptr<uint16_t>(r);
    for (int c = 0; c < cols_; ++c) {
      const int v = d[c];
      const int e = bkg[c];
      if (v < kMinDepth || v > kMaxDepth || (v >= e - kTolerance && v <= e + kTolerance))
        d[c] = kBkgDepth;
    }
  }
}

void Localizer::WriteBackground() {
  printf("Writing: %s\n", bkg_fname.c_str());
  fflush(stdout);
  bool written = false;
  try {
    written = cv::imwrite(bkg_fname, bkg_mat);
  } catch (const cv::Exception&) {
    written = false;
  }
  // The live program keeps running: the user can free the disk and press s again.
  if (!written) {
    fprintf(stderr, "Could not write the background image: %s\n", bkg_fname.c_str());
    fflush(stderr);
  }
}

void Localizer::ReadBackground() {
  printf("Reading: %s\n", bkg_fname.c_str());
  fflush(stdout);
  const char* path = bkg_fname.c_str();
  CHECK_COND_MSG(Utility::exist(path), "background image %s is missing or cannot be opened", path);
  // Read as stored, so a colour or 8-bit file is refused instead of converted.
  cv::Mat bkg;
  try {
    bkg = ReadFrameImage(bkg_fname, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    bkg.release();
  }
  CHECK_COND_MSG(!bkg.empty(), "background image %s is not a readable image", path);
  CHECK_COND_MSG(bkg.type() == CV_16UC1,
                 "background image %s must be 16-bit single-channel, it is %s", path,
                 Utility::GetMatType(bkg).c_str());
  CHECK_COND_MSG(bkg.rows == rows_ && bkg.cols == cols_,
                 "background image %s is %d x %d (rows x cols), the model is %d x %d", path,
                 bkg.rows, bkg.cols, rows_, cols_);
  bkg_mat = bkg;
}

void Localizer::PrintHistogram(int row, int col) {
  printf("Writing histogram for R: %d C: %d\n", row, col);
  fflush(stdout);
  CHECK_COND_MSG(row >= 0 && row < rows_ && col >= 0 && col < cols_,
                 "pixel (%d, %d) lies outside the %d x %d model", row, col, rows_, cols_);
  const uint8_t* hist = hist_vec[static_cast<size_t>(row) * cols_ + col].ptr<uint8_t>();
  FILE* file = fopen("hist.csv", "w");
  CHECK_COND_MSG(file != nullptr, "cannot create hist.csv");
  for (int b = 0; b < kBinNum; ++b) fprintf(file, "%d,%d\n", kMinDepth + b, hist[b]);
  fprintf(file, "\n");
  const bool closed = fclose(file) == 0;
  CHECK_COND_MSG(closed, "cannot write hist.csv");
}

cv::Mat* Localizer::ExtractMouse(cv::Mat* depth, cv::Rect& rect) {
  return ExtractRegion(std::unique_ptr<cv::Mat>(depth), kMinMouseArea, rect, nullptr).release();
}

std::unique_ptr<cv::Mat> Localizer::ExtractRegion(std::unique_ptr<cv::Mat> depth, double min_area, cv::Rect& rect,
                                                  double* area) {
  assert(depth != nullptr);
  CHECK_COND_MSG(depth->type() == CV_16UC1, "depth image must be CV_16UC1, got %s",
                 Utility::GetMatType(*depth).c_str());

  // Opening with the 3 x 3 square drops specks and lines thinner than 3 pixels;
  // the constant border of the default value leaves the image edge alone.
  cv::Mat mask = *depth != static_cast<double>(kBkgDepth);
  cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
            cv::morphologyDefaultBorderValue());
  cv::dilate(mask, mask, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
             cv::morphologyDefaultBorderValue());

  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE, cv::Point(0, 0));

  double best_area = min_area;
  int best = -1;
  for (size_t i = 0; i < contours.size(); ++i) {
    const double area = cv::contourArea(contours[i]);
    if (area > best_area) {
      best_area = area;
      best = static_cast<int>(i);
    }
  }

  cv::Mat region = cv::Mat::zeros(depth->size(), CV_8UC1);
  if (best >= 0) {
    rect = cv::boundingRect(contours[best]);
    cv::drawContours(region, contours, best, cv::Scalar(255), cv::FILLED, cv::LINE_8,
                     cv::noArray(), INT_MAX, cv::Point(0, 0));
  }

  auto mouse = std::make_unique<cv::Mat>();
  depth->copyTo(*mouse, region);
  mouse->setTo(cv::Scalar(kBkgDepth), 255 - region);
  if (area != nullptr) *area = best >= 0 ? best_area : 0.0;
  return mouse;
}

std::unique_ptr<cv::Mat> Localizer::ExtractMouse(std::unique_ptr<cv::Mat> depth, cv::Rect& rect) {
  return ExtractRegion(std::move(depth), kMinMouseArea, rect, nullptr);
}

cv::Mat* Localizer::Process(cv::Mat* depth, cv::Rect& rect) {
  RemoveBackground(depth);
  return ExtractMouse(depth, rect);
}
