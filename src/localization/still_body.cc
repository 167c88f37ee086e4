/*
 * Finds and repairs places where a learned background holds a still mouse instead of the floor.
 * Search and repair both read the histogram bins more than kStillBodyDepthMargin deeper than a
 * pixel's background. FindStillBody fills the StillBody whose mask the other two functions use;
 * both return at once when nothing was found. RestoreFloorUnder overwrites bkg_mat, so
 * ShowsStillBody needs a background from before that to recognise the body.
 */
#include "localization/still_body.h"

#include <algorithm>
#include <cstdint>

#include <opencv2/imgproc.hpp>

namespace {

// Per pixel: how many learning frames saw it clearly deeper than its background.
cv::Mat DeeperCounts(const Localizer& localizer) {
  cv::Mat counts(localizer.rows(), localizer.cols(), CV_32SC1);
  for (int r = 0; r < localizer.rows(); ++r) {
    const uint16_t* bkg = localizer.bkg_mat.ptr<uint16_t>(r);
    int* out = counts.ptr<int>(r);
    for (int c = 0; c < localizer.cols(); ++c) {
      const uint8_t* hist = localizer.hist_vec[static_cast<size_t>(r) * localizer.cols() + c].ptr<uint8_t>();
      // With a minimum depth of 600, a background of 700 starts at bin 700 - 600 + 15 + 1 = 116,
      // depth 716. The clamp keeps a background of 0 from giving a negative index.
      const int from = std::max(0, bkg[c] - Localizer::kMinDepth + kStillBodyDepthMargin + 1);
      int sum = 0;
      for (int b = from; b < Localizer::kBinNum; ++b) sum += hist[b];
      out[c] = sum;
    }
  }
  return counts;
}

}  // namespace

StillBody FindStillBody(const Localizer& localizer, int learned_frames) {
  StillBody body;
  // Rounded to the nearest count, 200 frames need 20; the floor of 2 keeps one noisy frame from
  // marking a pixel.
  const int min_count = std::max(2, static_cast<int>(kStillBodyFrameShare * learned_frames + 0.5));
  cv::Mat mask = DeeperCounts(localizer) >= min_count;
  cv::morphologyEx(mask, mask, cv::MORPH_OPEN, cv::Mat());
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
  int best = 0;
  for (int i = 1; i < n; ++i) {
    // Label 0 is everything outside the mask, so it also serves as "none yet".
    if (stats.at<int>(i, cv::CC_STAT_AREA) > (best > 0 ? stats.at<int>(best, cv::CC_STAT_AREA) : 0)) best = i;
  }
  if (best == 0 || stats.at<int>(best, cv::CC_STAT_AREA) < kStillBodyMinArea) return body;
  body.found = true;
  body.area_px = stats.at<int>(best, cv::CC_STAT_AREA);
  body.box = cv::Rect(stats.at<int>(best, cv::CC_STAT_LEFT), stats.at<int>(best, cv::CC_STAT_TOP),
                      stats.at<int>(best, cv::CC_STAT_WIDTH), stats.at<int>(best, cv::CC_STAT_HEIGHT));
  body.mask = labels == best;
  return body;
}

int RestoreFloorUnder(const StillBody& body, Localizer* localizer) {
  if (!body.found) return 0;
  cv::Mat mask;
  cv::dilate(body.mask, mask, cv::Mat(), cv::Point(-1, -1), 2);
  int changed = 0;
  for (int r = 0; r < mask.rows; ++r) {
    const uint8_t* m = mask.ptr<uint8_t>(r);
    uint16_t* bkg = localizer->bkg_mat.ptr<uint16_t>(r);
    for (int c = 0; c < mask.cols; ++c) {
      if (m[c] == 0) continue;
      const uint8_t* hist = localizer->hist_vec[static_cast<size_t>(r) * mask.cols + c].ptr<uint8_t>();
      int best = -1;
      for (int b = std::max(0, bkg[c] - Localizer::kMinDepth + kStillBodyDepthMargin + 1); b < Localizer::kBinNum; ++b) {
        // The strict comparison keeps the nearer depth on a tie.
        if (hist[b] > 0 && (best < 0 || hist[b] > hist[best])) best = b;
      }
      // Never seen deeper, so the learned background stays.
      if (best < 0) continue;
      bkg[c] = static_cast<uint16_t>(Localizer::kMinDepth + best);
      ++changed;
    }
  }
  return changed;
}

bool ShowsStillBody(const cv::Mat& depth, const cv::Mat& background, const StillBody& body) {
  if (!body.found) return false;
  cv::Mat mask = body.mask, bkg = background;
  if (depth.size() != mask.size()) {
    // Nearest-neighbour keeps the mask binary and invents no depths between body and floor.
    cv::resize(mask, mask, depth.size(), 0, 0, cv::INTER_NEAREST);
    cv::resize(bkg, bkg, depth.size(), 0, 0, cv::INTER_NEAREST);
  }
  int on = 0, total = 0;
  for (int r = 0; r < depth.rows; ++r) {
    const uint8_t* m = mask.ptr<uint8_t>(r);
    const uint16_t* d = depth.ptr<uint16_t>(r);
    const uint16_t* b = bkg.ptr<uint16_t>(r);
    for (int c = 0; c < depth.cols; ++c) {
      if (m[c] == 0) continue;
      ++total;
      if (std::abs(d[c] - b[c]) <= Localizer::kTolerance) ++on;
    }
  }
  return total > 0 && on * 2 > total;
}
