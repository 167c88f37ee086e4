// A mouse left in a learned background. Learned from frames spread over a
// recording, each pixel's background is the depth it shows most often; where
// the mouse sat still for most of those frames the background holds the
// mouse, and the frames in which it was elsewhere show the floor clearly
// deeper than that "background". FindStillBody looks for a mouse-sized region
// of such pixels in a model made by Localizer::MakeModel.
#ifndef MOUSE_POSE_LOCALIZATION_STILL_BODY_H_
#define MOUSE_POSE_LOCALIZATION_STILL_BODY_H_

#include <vector>

#include <opencv2/core.hpp>

#include "localization/localizer.h"

struct StillBody {
  bool found = false;
  int area_px = 0;   // of the largest such region
  cv::Rect box;      // its bounding box (empty when none)
  cv::Mat mask;      // CV_8UC1, 255 on the region
};

// A pixel counts when at least this share of the learning frames saw it this
// much deeper than its background.
constexpr int kStillBodyDepthMargin = 15;          // mm: a mouse's back stands higher
constexpr double kStillBodyFrameShare = 0.1;
// A region of at least this many pixels (after a 3 x 3 opening) is a body.
constexpr int kStillBodyMinArea = 150;

// `learned_frames`: how many frames the model's histograms counted.
StillBody FindStillBody(const Localizer& localizer, int learned_frames);

// Puts the floor back under a still body: each of its pixels (and a few
// around) takes the most frequent depth seen clearly deeper than its
// background, i.e. the floor of the frames in which the mouse was elsewhere.
// Returns how many pixels changed.
int RestoreFloorUnder(const StillBody& body, Localizer* localizer);

// Whether a frame (any size: compared after resizing to the mask) shows the
// body's region at its background depth, i.e. the mouse was sitting there.
bool ShowsStillBody(const cv::Mat& depth, const cv::Mat& background, const StillBody& body);

#endif  // MOUSE_POSE_LOCALIZATION_STILL_BODY_H_
