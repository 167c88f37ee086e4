#include "orientation/resolve.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

namespace Orientation {

namespace {

// Continuity between two usable frames: the score of keeping their states
// alike is +k cos d, of making them differ -k cos d (d: heading change).
double Continuity(const FrameEvidence& before, const FrameEvidence& after, const PassWeights& w) {
  const int gap = after.frame - before.frame - 1;
  const double kappa = w.kappa * std::exp(-std::max(gap, 0) / static_cast<double>(w.gap_frames));
  return kappa * std::cos(static_cast<double>(after.heading) - before.heading);
}

// The trust of one shape cue (cue(e): its nats in frame e) from its
// agreement with `turn` over the frames where it is clear.
template <typename Cue>
float Agreement(const std::vector<FrameEvidence>& frames, const std::vector<float>& gain,
                const std::vector<bool>& turn, const PassWeights& w, Cue cue) {
  int clear = 0, agree = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!frames[i].usable) continue;
    const float nats = gain[i] * cue(frames[i]);
    if (std::fabs(nats) < w.trust_clear_nats) continue;
    ++clear;
    agree += (nats > 0) == !turn[i] ? 1 : 0;
  }
  if (clear < w.trust_min_frames) return 1.0f;
  const float share = static_cast<float>(agree) / static_cast<float>(clear);
  return w.trust_min + (1.0f - w.trust_min) * Ramp(share, w.trust_from, w.trust_full);
}

// What the pass adds to each frame's evidence, the same for every run of it
// over a recording.
struct Terms {
  std::vector<float> motion, shape_gain;
};

Terms PassTerms(const std::vector<FrameEvidence>& frames, const PassWeights& w) {
  return Terms{MotionEvidence(frames, w), ShapeCueGains(frames, w)};
}

// The two-state pass itself, over terms computed once per recording.
std::vector<bool> Viterbi(const std::vector<FrameEvidence>& frames, const PassWeights& w, const Terms& terms,
                          const CueTrust& trust) {
  const int n = static_cast<int>(frames.size());
  std::vector<bool> turn(n, false);
  const std::vector<float>& motion = terms.motion;
  const std::vector<float>& shape_gain = terms.shape_gain;
  // score[s]: best log-score of the frames so far ending in state s (0 as
  // estimated, 1 turned round); from[i][s]: the previous usable frame's state.
  std::vector<int> usable;
  std::vector<std::array<unsigned char, 2>> from;
  double score[2] = {0, 0};
  for (int i = 0; i < n; ++i) {
    if (!frames[i].usable) continue;
    assert(usable.empty() || frames[usable.back()].frame < frames[i].frame);
    const FrameEvidence& e = frames[i];
    // The cues' parts of log_ratio that are not counted: the shape cues faded
    // or not trusted, the forest's say partly faded on a raised body.
    const double dropped = (1.0 - shape_gain[i] * trust.width) * e.width +
                           (1.0 - shape_gain[i] * trust.height) * e.height +
                           w.raised_forest_fade * (1.0 - shape_gain[i]) * e.forest;
    const double raised = w.raised_head * (1.0 - shape_gain[i]) * e.raised_head;
    const double half = 0.5 * (static_cast<double>(e.log_ratio) - dropped + raised + motion[i]);
    std::array<unsigned char, 2> back = {0, 0};
    double next[2] = {half, -half};
    if (!usable.empty()) {
      const double keep = Continuity(frames[usable.back()], frames[i], w);
      for (int s = 0; s < 2; ++s) {
        const double stay = score[s] + keep, cross = score[1 - s] - keep;
        back[s] = static_cast<unsigned char>(stay >= cross ? s : 1 - s);
        next[s] += std::max(stay, cross);
      }
    }
    // Only the difference matters; keep the numbers small over long recordings.
    const double top = std::max(next[0], next[1]);
    score[0] = next[0] - top, score[1] = next[1] - top;
    usable.push_back(i);
    from.push_back(back);
  }
  if (usable.empty()) return turn;
  int state = score[1] > score[0] ? 1 : 0;
  for (int k = static_cast<int>(usable.size()) - 1; k >= 0; --k) {
    turn[usable[k]] = state == 1;
    state = from[k][state];
  }
  return turn;
}

CueTrust LearnTrust(const std::vector<FrameEvidence>& frames, const PassWeights& w, const Terms& terms) {
  CueTrust trust;
  for (int round = 0; round < 2; ++round) {
    const std::vector<bool> without_width = Viterbi(frames, w, terms, CueTrust{0.0f, trust.height});
    const std::vector<bool> without_height = Viterbi(frames, w, terms, CueTrust{trust.width, 0.0f});
    trust.width = Agreement(frames, terms.shape_gain, without_width, w, [](const FrameEvidence& e) { return e.width; });
    trust.height =
        Agreement(frames, terms.shape_gain, without_height, w, [](const FrameEvidence& e) { return e.height; });
  }
  return trust;
}

}  // namespace

CueTrust LearnCueTrust(const std::vector<FrameEvidence>& frames, const PassWeights& w) {
  return LearnTrust(frames, w, PassTerms(frames, w));
}

std::vector<float> MotionEvidence(const std::vector<FrameEvidence>& frames, const PassWeights& w) {
  const int n = static_cast<int>(frames.size());
  std::vector<float> motion(n, 0.0f);
  for (int i = 0; i < n; ++i) {
    if (!frames[i].usable) continue;
    // The usable frames farthest apart within the window around frame i.
    int first = i, last = i;
    for (int j = i - 1; j >= 0 && frames[i].frame - frames[j].frame <= w.motion_half_window; --j) {
      if (frames[j].usable) first = j;
    }
    for (int j = i + 1; j < n && frames[j].frame - frames[i].frame <= w.motion_half_window; ++j) {
      if (frames[j].usable) last = j;
    }
    const int span = frames[last].frame - frames[first].frame;
    if (span < w.motion_half_window) continue;
    const cv::Point2f step = (frames[last].centre_mm - frames[first].centre_mm) * (1.0f / static_cast<float>(span));
    const float speed = static_cast<float>(cv::norm(step));
    const float clear = Ramp(speed, w.still_mm_per_frame, w.moving_mm_per_frame);
    if (clear <= 0) continue;
    const float along = (step.x * std::cos(frames[i].heading) + step.y * std::sin(frames[i].heading)) / speed;
    motion[i] = w.motion * clear * along;
  }
  return motion;
}

std::vector<float> ShapeCueGains(const std::vector<FrameEvidence>& frames, const PassWeights& w) {
  std::vector<float> gain(frames.size(), 1.0f);
  std::vector<float> raise(frames.size(), 0.0f), usual;
  for (size_t i = 0; i < frames.size(); ++i) {
    const FrameEvidence& e = frames[i];
    if (!e.usable || !(e.body_length_mm > 0)) continue;
    raise[i] = e.high_end_mm / e.body_length_mm;
    usual.push_back(raise[i]);
  }
  if (usual.empty()) return gain;
  std::nth_element(usual.begin(), usual.begin() + usual.size() / 2, usual.end());
  const float median = usual[usual.size() / 2];
  if (!(median > 0)) return gain;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (raise[i] > 0) gain[i] = 1.0f - Ramp(raise[i] / median, w.raised_from, w.raised_gone);
  }
  // Coming down: the last part of a descent is low again while the head is
  // still the higher end, so each frame keeps the smallest gain of the
  // raised_hold_frames before it.
  std::vector<float> held = gain;
  for (size_t i = 0; i < frames.size(); ++i) {
    for (size_t j = i; j-- > 0 && frames[i].frame - frames[j].frame <= w.raised_hold_frames;) {
      held[i] = std::min(held[i], gain[j]);
    }
  }
  return held;
}

std::vector<bool> ResolveOrientation(const std::vector<FrameEvidence>& frames, const PassWeights& w) {
  const Terms terms = PassTerms(frames, w);
  return Viterbi(frames, w, terms, LearnTrust(frames, w, terms));
}

std::vector<bool> ResolveOrientation(const std::vector<FrameEvidence>& frames, const PassWeights& w,
                                     const CueTrust& trust) {
  return Viterbi(frames, w, PassTerms(frames, w), trust);
}

}  // namespace Orientation
