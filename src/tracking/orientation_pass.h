// The orientation pass of batch tracking. While frames are tracked in
// parallel, each frame's head-end evidence is measured from its extracted
// mouse and estimate (FrameEvidenceOf); once the whole recording is tracked,
// ResolveRecording decides over all of it which frames' estimates have the
// head at the tail and turns those round (orientation/resolve.h).
#ifndef MOUSE_POSE_TRACKING_ORIENTATION_PASS_H_
#define MOUSE_POSE_TRACKING_ORIENTATION_PASS_H_

#include <vector>

#include <opencv2/core.hpp>

#include "orientation/evidence.h"
#include "orientation/turn_round.h"
#include "tracking/tracked_frame.h"

namespace Tracking {

// The forest's nose and tail base of a tracked frame.
Orientation::ForestEnds EndsOf(const TrackedFrame& frame);

// mouse_depth: the extracted mouse (kBkgDepth elsewhere); floor_depth: the
// background model (or empty). Not usable without a mouse.
Orientation::FrameEvidence FrameEvidenceOf(const TrackedFrame& frame, const cv::Mat& mouse_depth,
                                           const cv::Mat& floor_depth);

// Turns the frame's joints round as the plan says (orientation/turn_round.h)
// and recomputes their pixels; marks it turned_round.
void TurnRound(TrackedFrame* frame, const Orientation::TurnPlan& plan);

// Runs the pass over a recording's frames (in frame order, with the evidence
// of each) and turns the frames it picks. Returns how many were turned.
int ResolveRecording(std::vector<TrackedFrame>* frames, const std::vector<Orientation::FrameEvidence>& evidence);

}  // namespace Tracking

#endif  // MOUSE_POSE_TRACKING_ORIENTATION_PASS_H_
