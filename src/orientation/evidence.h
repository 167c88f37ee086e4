// One frame's evidence on which end of the mouse the pose estimate's head is
// at, as a log-likelihood ratio "the estimate's orientation is right" over
// "it is turned round" (natural log; positive: keep it).
//
// Three cues are added, each scaled by how clear it is:
//  - the forest's own say: its nose and tail-base estimates put the head at
//    one end (with the end split, the end its classifier chose), more
//    believably the more of their votes support them;
//  - width: the end whose last quarter is narrower across the body's axis is
//    the head (98 % of frames on real mice);
//  - height: the lower end is the head (80 % on real mice), as long as the
//    ends differ by a few millimetres; a larger difference is a raised head
//    or a rearing mouse, whose head end is the higher one, and says nothing.
// The shape cues fade out on round regions (a curled or rearing mouse) and
// when the estimate's axis lies across the region's. The weights are below
// the cues' full log-odds because the cues are not independent.
#ifndef MOUSE_POSE_ORIENTATION_EVIDENCE_H_
#define MOUSE_POSE_ORIENTATION_EVIDENCE_H_

#include <opencv2/core.hpp>

#include "orientation/body_shape.h"

namespace Orientation {

// The forest's nose and tail base of one frame, camera frame (mm).
struct ForestEnds {
  bool nose_found = false, tail_base_found = false;
  cv::Point3f nose_mm, tail_base_mm;
  float nose_support = 0, tail_base_support = 0;  // share of the votes within reach, 0..1
};

struct EvidenceWeights {
  float forest_base = 0.5f;      // nats for the forest's end, whatever its support
  float forest_support = 2.0f;   // added at full support of nose and tail base
  float width = 2.0f;            // nats at a clearly narrower end
  float width_scale = 0.10f;     // relative width difference that is "clear" (tanh scale)
  float height = 1.5f;           // nats at a clearly lower end
  float height_scale_mm = 3.0f;  // height difference that is "clear"
  float raised_mm = 8.0f;        // a larger difference fades out (head raised, rearing: the head is higher)
  float raised_gone_mm = 12.0f;  // and is gone at this one
  float head_rise_scale_mm = 6.0f;  // how much higher the estimate's head end is for a clear raised_head
  float round_elongation = 1.2f; // at or below: a round region, its ends say nothing
  float long_elongation = 1.5f;  // at or above: the shape cues count fully
  float min_axis_mm = 8.0f;      // closer nose and tail base give no direction of their own,
  float min_axis_share = 0.25f;  // nor closer than this share of the body's length
};

struct FrameEvidence {
  int frame = -1;
  bool usable = false;     // a mouse whose estimate points somewhere
  cv::Point2f centre_mm;   // the body's centroid on the floor (thin protrusions left out)
  float body_length_mm = 0;  // the body's extent along its axis
  float high_end_mm = 0;     // the higher end's mean height above the floor (the pass's raised posture)
  float heading = 0;       // where the estimate's head points on the floor (radians, atan2(Y, X))
  float forest = 0, width = 0, height = 0;  // the cues' shares of log_ratio (width, height: the shape cues)
  // -1..1, not in log_ratio: how clearly the estimate's head end is the higher
  // one (negative: the lower). On a raised body the head is the higher end
  // (a mouse getting up into a rear or down from one); the pass counts it
  // there (resolve.h). 0 where the shape cannot tell the ends apart.
  float raised_head = 0;
  float log_ratio = 0;
};

// The estimate's head direction: tail base to nose, or the body's centre to
// the nose (or the tail base to the centre) when one end is missing or the
// two are closer than min_axis_mm (a skeleton collapsed towards one end).
// False when there is none.
bool ForestHeadDirection(const ForestEnds& ends, const cv::Point2f& centre_mm, float min_axis_mm,
                         cv::Point2f* direction);

// 0 at zero_at, 1 at one_at, linear between and clamped outside: how far a
// measure has gone from "no evidence" to "full evidence".
float Ramp(float value, float zero_at, float one_at);

// The evidence of one frame; not usable without a valid body or a head direction.
FrameEvidence WeighEvidence(int frame, const BodyShape& body, const ForestEnds& ends,
                            const EvidenceWeights& weights = EvidenceWeights());

}  // namespace Orientation

#endif  // MOUSE_POSE_ORIENTATION_EVIDENCE_H_
