/*
 * Turns one frame's body measurement and forest ends into a signed sum of cues. The estimate's
 * head direction is found first, and its sign along the body axis picks which measured end counts
 * as the head. The shape cues are tail-minus-head differences, so swapping the ends flips their
 * sign, while the forest's share is never negative with the default weights. No state is kept
 * between calls.
 */
#include "orientation/evidence.h"

#include <algorithm>
#include <cmath>

namespace Orientation {

namespace {

cv::Point2f OnFloor(const cv::Point3f& p) { return cv::Point2f(p.x, p.y); }

float ForestSay(const ForestEnds& ends, const EvidenceWeights& w) {
  // The mean support of the two ends; a missing end counts as unsupported.
  const float support = (ends.nose_found ? ends.nose_support : 0.0f) +
                        (ends.tail_base_found ? ends.tail_base_support : 0.0f);
  // With the default weights, supports of 0.8 and 0.8 give 0.5 + 2 * 0.8 = 2.1; one end alone at
  // 0.9 gives 1.4.
  return w.forest_base + w.forest_support * 0.5f * support;
}

}  // namespace

float Ramp(float value, float zero_at, float one_at) {
  // The two bounds must differ, or this divides by zero.
  return std::clamp((value - zero_at) / (one_at - zero_at), 0.0f, 1.0f);
}

bool ForestHeadDirection(const ForestEnds& ends, const cv::Point2f& centre_mm, float min_axis_mm,
                         cv::Point2f* direction) {
  const cv::Point2f nose = OnFloor(ends.nose_mm), tail = OnFloor(ends.tail_base_mm);
  // Order is preference: the first candidate that is present and long enough wins.
  const cv::Point2f candidates[3] = {nose - tail, nose - centre_mm, centre_mm - tail};
  const bool present[3] = {ends.nose_found && ends.tail_base_found, ends.nose_found, ends.tail_base_found};
  for (int i = 0; i < 3; ++i) {
    if (present[i] && cv::norm(candidates[i]) >= min_axis_mm) {
      *direction = candidates[i] * (1.0f / static_cast<float>(cv::norm(candidates[i])));
      return true;
    }
  }
  return false;
}

FrameEvidence WeighEvidence(int frame, const BodyShape& body, const ForestEnds& ends, const EvidenceWeights& w) {
  FrameEvidence e;
  e.frame = frame;
  cv::Point2f head;
  // A 55 mm body needs 13.75 mm by default; below 32 mm of length the fixed 8 mm takes over.
  const float min_axis = std::max(w.min_axis_mm, w.min_axis_share * body.length_mm);
  if (!body.valid || !ForestHeadDirection(ends, body.centre_mm, min_axis, &head)) return e;
  e.usable = true;
  e.centre_mm = body.centre_mm;
  e.body_length_mm = body.length_mm;
  e.high_end_mm = std::max(body.front.height_mm, body.back.height_mm);
  e.forest = ForestSay(ends, w);

  // The region's end the estimate's head is at, and how far the shape can tell.
  const float along = head.dot(body.axis);
  const BodyEnd& head_end = along >= 0 ? body.front : body.back;
  const BodyEnd& tail_end = along >= 0 ? body.back : body.front;
  // Both vectors are unit length, so along is a cosine: shape cues vanish from 60 degrees off the
  // axis and count fully within about 26.
  const float clarity = Ramp(body.elongation, w.round_elongation, w.long_elongation) * Ramp(std::fabs(along), 0.5f, 0.9f);
  if (clarity > 0 && head_end.pixels > 0 && tail_end.pixels > 0) {
    const float mean_spread = 0.5f * (head_end.spread_mm + tail_end.spread_mm);
    if (mean_spread > 0) {
      // Spreads of 22 (tail) and 18 (head) give 4 / 20 / 0.1 = 2, and tanh(2) is about 0.96.
      e.width = clarity * w.width * std::tanh((tail_end.spread_mm - head_end.spread_mm) / mean_spread / w.width_scale);
    }
    const float drop = tail_end.height_mm - head_end.height_mm;
    // A 10 mm difference halves the height cue; raised_head is not faded by this.
    const float level = 1 - Ramp(std::fabs(drop), w.raised_mm, w.raised_gone_mm);
    e.height = clarity * level * w.height * std::tanh(drop / w.height_scale_mm);
    e.raised_head = clarity * std::tanh(-drop / w.head_rise_scale_mm);
  }
  // The region's axis, pointed the estimate's way, is the steadier heading
  // where the region is elongated; the estimate's own where it is round.
  e.heading = clarity > 0 ? DirectionAngle(along >= 0 ? body.axis : -body.axis) : DirectionAngle(head);
  e.log_ratio = e.forest + e.width + e.height;
  return e;
}

}  // namespace Orientation
