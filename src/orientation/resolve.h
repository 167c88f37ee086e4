// The head end over a whole recording: a two-state Viterbi pass (each frame's
// estimate as it is, or turned round) over the frames' evidence, their
// continuity and the direction of motion. It says which frames to turn round.
//
// - Evidence: each frame's log-likelihood ratio (evidence.h).
// - Continuity: a mouse does not turn round in 33 ms. The resolved head
//   direction changes by some angle d between consecutive frames, scored
//   kappa cos d (a von Mises step): a slow turn costs little, a half turn
//   from one frame to the next about 2 kappa. Frames without evidence
//   between two frames loosen the tie (kappa fades by e every gap_frames).
// - Raised posture: a mouse getting up into a rear or down from one, or
//   holding its head up, has its head end the higher one and often the wider
//   one, so the shape cues point at the tail, in runs, beside a forest that
//   is least sure there. A frame whose higher end stands clearly above the
//   recording's usual height for the body's length has its shape cues faded
//   (on the robustness recordings every run the pass had kept the wrong way
//   was such a descent from a rear). The forest's say there is halved as
//   well: on held-out recordings it was sure of the wrong end for the whole
//   of such a descent, and continuity with the calm frames around should
//   decide. The fading is held for half a second after a raised frame: the
//   end of a descent is back at the usual height while the head is still the
//   higher end, and there the forest and the lower-end cue both pointed at
//   the tail for 14 frames of a held-out recording. Where the shape cues are
//   faded, the higher end counts for the head instead (by the share faded):
//   on a held-out recording the forest was sure of the rump end through a
//   whole rise into a rear.
// - Motion: a mouse that clearly moves does so mostly head first (about 75 %
//   of moving frames on real mice: sniffing, side steps and backing up make
//   the rest), so the term is modest and counts only above a clear speed.
// - Trust in the shape cues, learned per recording: where a body's head end
//   reads as the wider one (on most held-out synthetic bodies; a sensor that
//   blurs the snout could do it too), the width cue points at the tail in
//   most frames, and a still mouse then has only that against a forest that
//   is right. So
//   each shape cue is scored against the pass run without it, and one that
//   agrees with the rest in too few of its clear frames counts less, down to
//   half (CueTrust). The forest is always counted: without it the shape cues
//   alone cannot be judged.
// Frames in recording order; frames that are not usable are never turned.
#ifndef MOUSE_POSE_ORIENTATION_RESOLVE_H_
#define MOUSE_POSE_ORIENTATION_RESOLVE_H_

#include <vector>

#include "orientation/evidence.h"

namespace Orientation {

struct PassWeights {
  float kappa = 5.0f;               // continuity between consecutive frames (nats per unit cosine)
  float gap_frames = 5.0f;          // frames without evidence over which continuity fades by e
  float motion = 0.4f;              // nats at clear head-first (or tail-first) motion
  int motion_half_window = 3;       // motion is measured over this many frames each side
  float still_mm_per_frame = 1.5f;  // at or below: no motion term
  float moving_mm_per_frame = 3.0f; // at or above: the full motion term
  // The higher end's height over the body's length, relative to its median
  // over the recording's usable frames: the shape cues start to fade above
  // raised_from and are gone at raised_gone. Calm frames stay mostly under
  // 1.1 times the median (99th percentile 1.06-1.21 on the held-out
  // recordings); a mouse halfway down from a rear is at 1.3 or more.
  float raised_from = 1.05f;
  float raised_gone = 1.25f;
  float raised_forest_fade = 0.5f;  // share of the forest's say gone where the shape cues are
  // Nats for the higher end being the head where the shape cues are faded
  // (FrameEvidence::raised_head, counted by the share faded).
  float raised_head = 1.0f;
  int raised_hold_frames = 15;      // a frame is faded as much as any of this many before it
  // A shape cue is clear in a frame at this many nats (after fading). With
  // fewer clear frames than trust_min_frames it is trusted as it is;
  // otherwise its share of clear frames that agree with the pass run without
  // it gives its trust: trust_min at or below trust_from, full at trust_full.
  // On real mice the width cue is right in 98 % of frames and the height cue
  // in 80 %; on most held-out synthetic bodies the width cue was right in
  // only 0-55 %. A cue judged unreliable still counts half: the judgement comes
  // from the recording itself and can be wrong (a forest sure of the wrong
  // end for a whole run sways it).
  float trust_clear_nats = 0.3f;
  int trust_min_frames = 30;
  float trust_from = 0.55f;
  float trust_full = 0.7f;
  float trust_min = 0.5f;
};

// How much of each shape cue the pass counts in a recording (trust_min..1).
struct CueTrust {
  float width = 1.0f, height = 1.0f;
};

// Each shape cue's trust, from its agreement with the pass run without it
// (two rounds, so that a cue judged unreliable in the first no longer sways
// the judgement of the other in the second).
CueTrust LearnCueTrust(const std::vector<FrameEvidence>& frames, const PassWeights& weights = PassWeights());

// Per frame, the share (0..1) of its shape cues the pass counts: 1 but where
// the body is raised or was in the raised_hold_frames before (see
// PassWeights); 1 for frames that are not usable and not held.
std::vector<float> ShapeCueGains(const std::vector<FrameEvidence>& frames, const PassWeights& weights);

// The motion term of every frame (0 for frames that are not usable or do not
// clearly move): positive when the centre moves the way the estimate's head
// points.
std::vector<float> MotionEvidence(const std::vector<FrameEvidence>& frames, const PassWeights& weights);

// Per frame: turn its estimate round, with the shape cues trusted as
// LearnCueTrust finds. frames must be in increasing frame order.
std::vector<bool> ResolveOrientation(const std::vector<FrameEvidence>& frames,
                                     const PassWeights& weights = PassWeights());

// The same with the trust given.
std::vector<bool> ResolveOrientation(const std::vector<FrameEvidence>& frames, const PassWeights& weights,
                                     const CueTrust& trust);

}  // namespace Orientation

#endif  // MOUSE_POSE_ORIENTATION_RESOLVE_H_
