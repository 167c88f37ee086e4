#include "orientation/resolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace Orientation {
namespace {

constexpr float kPi = static_cast<float>(M_PI);

// A constructed recording: what the mouse does and what the estimate says.
struct Recording {
  explicit Recording(int n) : heading(n, 0.0f), centre(n, cv::Point2f(0, 0)), turned(n, false), cue(n, 1.0f), present(n, true) {}
  int size() const { return static_cast<int>(heading.size()); }

  // Walks over frames [from, to) in the current heading at `speed` mm per
  // frame (negative: backwards); the mouse stays where it got to.
  void Walk(int from, int to, float speed) {
    for (int i = std::max(from, 1); i < size(); ++i) {
      if (i >= to) speed = 0;
      centre[i] = centre[i - 1] + speed * cv::Point2f(std::cos(heading[i]), std::sin(heading[i]));
    }
  }
  void SetTurned(int from, int to) {
    for (int i = from; i < to; ++i) turned[i] = true;
  }
  // Turns by `total` radians, evenly over frames [from, to), then keeps it.
  void Turn(int from, int to, float total) {
    for (int i = from; i < size(); ++i) heading[i] += total * std::min(1.0f, (i - from + 1.0f) / (to - from));
  }

  // The evidence the pass sees: the estimate's heading (turned round where the
  // estimate is) and the cue for the truth, turned into "the estimate is right".
  std::vector<FrameEvidence> Evidence(int first_frame = 100) const {
    std::vector<FrameEvidence> frames(size());
    for (int i = 0; i < size(); ++i) {
      FrameEvidence& e = frames[i];
      e.frame = first_frame + i;
      e.usable = present[i];
      e.centre_mm = centre[i];
      e.heading = heading[i] + (turned[i] ? kPi : 0.0f);
      e.log_ratio = turned[i] ? -cue[i] : cue[i];
    }
    return frames;
  }

  std::vector<float> heading;
  std::vector<cv::Point2f> centre;
  std::vector<bool> turned;  // the estimate's head is at the tail
  std::vector<float> cue;    // evidence for the true orientation (nats)
  std::vector<bool> present;
};

// Frames where the pass's answer differs from the truth (frames without a
// mouse must never be turned).
int Wrong(const Recording& r, const std::vector<bool>& turn) {
  int wrong = 0;
  for (int i = 0; i < r.size(); ++i) wrong += turn[i] != (r.present[i] && r.turned[i]) ? 1 : 0;
  return wrong;
}

void AddNoise(Recording* r, float mean, float sd, float heading_sd, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> cue(mean, sd), angle(0, heading_sd);
  for (int i = 0; i < r->size(); ++i) r->cue[i] = cue(rng), r->heading[i] += angle(rng);
}

// Runs of turned estimates, short and long, one at the start and one at the
// end, under evidence that is right in only about 60 % of frames: each run's
// half-turn jumps give it away.
TEST(ResolveOrientationTest, KnownFlipsUnderNoisyEvidence) {
  Recording r(400);
  r.Turn(50, 250, 1.5f * kPi);
  AddNoise(&r, 0.5f, 2.0f, 0.08f, 1);
  r.Walk(0, r.size(), 2.0f);
  r.SetTurned(0, 5);
  r.SetTurned(40, 43);
  r.SetTurned(120, 170);
  r.SetTurned(200, 201);
  r.SetTurned(380, 400);
  int wrong_per_frame = 0;
  for (int i = 0; i < r.size(); ++i) wrong_per_frame += r.cue[i] < 0 ? 1 : 0;
  ASSERT_GT(wrong_per_frame, 100);
  EXPECT_EQ(0, Wrong(r, ResolveOrientation(r.Evidence())));
}

// The estimate changes ends while the mouse curls (its heading swings by a
// quarter turn in a frame, so continuity cannot tell): the evidence summed
// over each run decides, although single frames often disagree.
TEST(ResolveOrientationTest, RunsBetweenAmbiguousSwingsFollowTheirEvidence) {
  Recording r(300);
  r.Turn(100, 101, 0.5f * kPi);
  r.Turn(200, 201, -0.5f * kPi);
  AddNoise(&r, 0.8f, 2.0f, 0.05f, 2);
  r.SetTurned(100, 200);
  EXPECT_EQ(0, Wrong(r, ResolveOrientation(r.Evidence())));
}

// A mouse that stops, turns round on the spot over two seconds and walks
// off: nothing is "corrected", whether the evidence during the turn is
// clear, absent (curled up) or the mouse is missing for a few frames.
TEST(ResolveOrientationTest, SlowTurnOnTheSpotIsKept) {
  for (int variant = 0; variant < 3; ++variant) {
    Recording r(200);
    r.Turn(60, 120, kPi);
    AddNoise(&r, 1.0f, 1.0f, 0.05f, 3);
    r.Walk(120, r.size(), 3.0f);
    for (int i = 60; i < 120; ++i) {
      if (variant == 1) r.cue[i] = 0;
      if (variant == 2 && i % 10 < 3) r.present[i] = false;
    }
    EXPECT_EQ(0, Wrong(r, ResolveOrientation(r.Evidence()))) << variant;
  }
}

// The recording starts while the mouse turns quickly and curled up (no
// shape evidence): whether the estimate starts right or turned round, the
// start is tied to the well-evidenced frames after it.
TEST(ResolveOrientationTest, RecordingThatStartsMidTurn) {
  for (bool start_turned : {false, true}) {
    Recording r(120);
    r.Turn(0, 12, kPi);
    AddNoise(&r, 1.5f, 1.0f, 0.05f, 4);
    for (int i = 0; i < 12; ++i) r.cue[i] = 0.1f;
    r.Walk(12, r.size(), 2.5f);
    if (start_turned) r.SetTurned(0, 6);
    r.SetTurned(60, 64);
    EXPECT_EQ(0, Wrong(r, ResolveOrientation(r.Evidence()))) << start_turned;
  }
}

// Continuity fades over frames without a mouse: after a long absence the
// mouse may come back facing the other way; over a short one a turned
// estimate is still caught.
TEST(ResolveOrientationTest, FramesWithoutAMouseLoosenContinuity) {
  Recording r(300);
  for (int i = 100; i < 160; ++i) r.present[i] = false;
  // After the absence the mouse faces the other way, and the evidence is too
  // weak to outweigh continuity, were it kept over the absence.
  for (int i = 160; i < r.size(); ++i) r.heading[i] = kPi, r.cue[i] = 0.03f;
  for (int i = 230; i < 232; ++i) r.present[i] = false;
  r.SetTurned(232, 250);
  for (int i = 232; i < 250; ++i) r.cue[i] = 0.1f;
  EXPECT_EQ(0, Wrong(r, ResolveOrientation(r.Evidence())));
}

// Only clear motion counts, and only modestly: a whole recording with no
// other evidence is settled by a mouse walking head first, but a mouse
// backing up for a second does not outvote the evidence.
TEST(ResolveOrientationTest, MotionIsAModestCue) {
  Recording walking(150);
  walking.Turn(0, 150, 0.6f);
  walking.Walk(0, walking.size(), 4.0f);
  walking.SetTurned(0, 150);
  for (float& c : walking.cue) c = 0;
  EXPECT_EQ(0, Wrong(walking, ResolveOrientation(walking.Evidence())));

  Recording backing(150);
  backing.Walk(0, 60, 3.0f);
  backing.Walk(60, 90, -4.0f);
  backing.Walk(90, 150, 3.0f);
  for (float& c : backing.cue) c = 0.3f;
  EXPECT_EQ(0, Wrong(backing, ResolveOrientation(backing.Evidence())));
  const std::vector<float> motion = MotionEvidence(backing.Evidence(), PassWeights());
  EXPECT_NEAR(PassWeights().motion, motion[30], 1e-4);
  EXPECT_NEAR(-PassWeights().motion, motion[75], 1e-4);

  Recording still(20);
  for (int i = 0; i < still.size(); ++i) still.centre[i] = cv::Point2f(0.5f * (i % 3), 0);  // jitter, no motion
  for (float m : MotionEvidence(still.Evidence(), PassWeights())) EXPECT_EQ(0, m);
}

// Evidence split into its cues (the forest's say and the shape cues, each
// for the truth) and a posture: the higher end's height over a 60 mm body.
void SetCues(std::vector<FrameEvidence>* frames, const Recording& r, int from, int to, float forest, float shape,
             float high_end_mm) {
  for (int i = from; i < to; ++i) {
    FrameEvidence& e = (*frames)[i];
    const float sign = r.turned[i] ? -1.0f : 1.0f;
    e.forest = sign * forest;
    e.width = e.height = sign * shape / 2;
    e.log_ratio = e.forest + e.width + e.height;
    e.body_length_mm = 60;
    e.high_end_mm = high_end_mm;
  }
}

// A 300-frame recording of a mouse walking at 2 mm a frame whose estimate is
// turned round over frames [from, to), with the pass's evidence of it.
Recording WalkTurnedOver(int from, int to, std::vector<FrameEvidence>* frames) {
  Recording r(300);
  r.Walk(0, r.size(), 2.0f);
  r.SetTurned(from, to);
  *frames = r.Evidence();
  return r;
}

// A mouse coming down from a rear holds its head end higher than the rump
// for half a second: the estimate is turned round there, and the forest and
// both shape cues agree with it. Faded shape cues and a halved forest leave
// too little to outweigh continuity with the calm frames around, even where
// the forest is sure; the same run at the usual posture keeps its (then
// credible) shape cues.
TEST(ResolveOrientationTest, CuesOfARaisedBodyFade) {
  for (float forest : {-1.3f, -1.8f}) {  // on the raised frames; -1.8 outweighed continuity whole
    SCOPED_TRACE(forest);
    std::vector<FrameEvidence> frames;
    const Recording r = WalkTurnedOver(150, 166, &frames);
    SetCues(&frames, r, 0, r.size(), 1.5f, 2.5f, 20.0f);
    SetCues(&frames, r, 150, 166, forest, -2.5f, 30.0f);  // 1.5 times the usual height: the cues are gone
    EXPECT_EQ(0, Wrong(r, ResolveOrientation(frames)));

    for (int i = 150; i < 166; ++i) frames[i].high_end_mm = 20.0f;
    EXPECT_EQ(16, Wrong(r, ResolveOrientation(frames)));
  }
}

// The end of a descent is back at the usual height while the head is still
// the higher end, and there the estimate is turned round with the forest
// sure and both shape cues agreeing (a held-out recording: 14 frames). Such
// frames stay faded for raised_hold_frames after the last raised one, and the
// run is turned back whole. Without the hold, the low part's cues outweigh
// continuity and take the raised part with them: the whole run is kept wrong.
TEST(ResolveOrientationTest, LowEndOfADescentStaysFaded) {
  std::vector<FrameEvidence> frames;
  const Recording r = WalkTurnedOver(150, 166, &frames);
  SetCues(&frames, r, 0, r.size(), 1.5f, 2.5f, 20.0f);
  SetCues(&frames, r, 150, 158, -1.8f, -2.5f, 30.0f);  // raised: the cues are gone
  SetCues(&frames, r, 158, 166, -1.8f, -2.5f, 20.0f);  // down again
  EXPECT_EQ(0, Wrong(r, ResolveOrientation(frames)));
  PassWeights no_hold;
  no_hold.raised_hold_frames = 0;
  EXPECT_EQ(16, Wrong(r, ResolveOrientation(frames, no_hold)));
}

// Getting up into a rear, the forest can be sure of the wrong end for most of
// a second (a held-out time-of-flight recording: 22 frames), enough even
// halved to outweigh continuity with the calm frames around. There the head
// is the higher end: counted on the raised frames, that turns the run back
// whole. Without it the run stays wrong; on calm frames (where the lower end
// is the head) it does not count.
TEST(ResolveOrientationTest, RaisedHeadTurnsBackARiseTheForestGotWrong) {
  std::vector<FrameEvidence> frames;
  const Recording r = WalkTurnedOver(150, 172, &frames);
  // Calm frames with little evidence: counted there, the higher end would
  // turn them all.
  SetCues(&frames, r, 0, r.size(), 0.3f, 0.3f, 20.0f);
  SetCues(&frames, r, 150, 172, -2.5f, -2.5f, 30.0f);  // raised: the shape cues are gone, the forest sure
  for (int i = 0; i < r.size(); ++i) {
    const float sign = r.turned[i] ? -1.0f : 1.0f;
    // The true head end: lower when calm, higher on the raised frames.
    frames[i].raised_head = sign * (i >= 150 && i < 172 ? 1.0f : -1.0f);
  }
  EXPECT_EQ(0, Wrong(r, ResolveOrientation(frames)));
  PassWeights without;
  without.raised_head = 0;
  EXPECT_EQ(22, Wrong(r, ResolveOrientation(frames, without)));
}

TEST(ShapeCueGainsTest, FadeWithTheHigherEndAboveTheRecordingsUsual) {
  const PassWeights w;
  const float usual = 20.0f;  // over a 60 mm body, in most frames
  const struct {
    float high_end_mm;  // of frame 5
    bool usable;
    float gain;
  } cases[] = {
      {usual, true, 1.0f},
      {usual * w.raised_from, true, 1.0f},
      {usual * 0.5f * (w.raised_from + w.raised_gone), true, 0.5f},
      {usual * w.raised_gone, true, 0.0f},
      {usual * 2, true, 0.0f},
      {usual * 2, false, 1.0f},  // unusable frames are neither faded nor counted
  };
  for (const auto& c : cases) {
    std::vector<FrameEvidence> frames(9);
    for (FrameEvidence& e : frames) e.usable = true, e.body_length_mm = 60, e.high_end_mm = usual;
    frames[0].high_end_mm = 0.5f * usual;
    frames[5].high_end_mm = c.high_end_mm;
    frames[5].usable = c.usable;
    const std::vector<float> gain = ShapeCueGains(frames, w);
    EXPECT_NEAR(c.gain, gain[5], 1e-4) << c.high_end_mm;
    EXPECT_EQ(1.0f, gain[0]);
  }
  EXPECT_TRUE(ShapeCueGains({}, w).empty());
}

// A frame is faded as much as any of the raised_hold_frames before it (by
// frame number: frames missing from the list count as time too), never by
// the frames after it.
TEST(ShapeCueGainsTest, FadeIsHeldAfterARaisedFrame) {
  const PassWeights w;
  const int raised = 10;  // frame number of the one raised frame
  const struct {
    int frame;
    float gain;
  } cases[] = {{raised - 1, 1.0f}, {raised, 0.0f}, {raised + 1, 0.0f}, {raised + w.raised_hold_frames, 0.0f},
               {raised + w.raised_hold_frames + 1, 1.0f}};
  for (int gap : {0, 3}) {  // frames raised+2 .. raised+1+gap missing
    std::vector<FrameEvidence> frames;
    for (int n = 0; n < 40; ++n) {
      if (n > raised + 1 && n <= raised + 1 + gap) continue;
      FrameEvidence e;
      e.frame = n, e.usable = true, e.body_length_mm = 60, e.high_end_mm = n == raised ? 40.0f : 20.0f;
      frames.push_back(e);
    }
    const std::vector<float> gain = ShapeCueGains(frames, w);
    for (const auto& c : cases) {
      for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].frame != c.frame) continue;
        EXPECT_EQ(c.gain, gain[i]) << "frame " << c.frame << ", gap " << gap;
      }
    }
  }
}

// Per recording, the shape cues count as far as they agree with the pass run
// without them. A mouse walks for 200 frames, then sits still for 100; its
// estimate is turned round in runs. The cues for the truth are drawn per
// frame: each right with its probability, at its full strength.
TEST(LearnCueTrustTest, ShapeCuesCountAsFarAsTheyAgree) {
  const struct {
    const char* what;
    float forest_right, width_right, height_right;  // probability per frame
    float width_nats;
    float width_trust, height_trust;  // expected
  } cases[] = {
      // Broad head: the width cue points at the tail; on the still stretch
      // it outweighs forest and height together unless it counts less.
      {"head end wider", 0.95f, 0.03f, 0.75f, 2.0f, 0.5f, 1.0f},
      // A real mouse's figures: the forest no better than chance, width
      // right in 98 % of frames, height in 80 %: both kept whole.
      {"real mouse", 0.5f, 0.98f, 0.8f, 2.0f, 1.0f, 1.0f},
      // Width never clear: too few frames to judge it, so it stays trusted.
      {"width never clear", 0.95f, 0.0f, 0.8f, 0.2f, 1.0f, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recording r(300);
    r.Turn(0, 200, 1.5f);
    r.Walk(0, 200, 2.0f);  // under the motion term's clear speed: the cues decide
    for (int start : {20, 90, 230, 260}) r.SetTurned(start, start + 12);
    std::vector<FrameEvidence> frames = r.Evidence();
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (int i = 0; i < r.size(); ++i) {
      FrameEvidence& e = frames[i];
      const float sign = r.turned[i] ? -1.0f : 1.0f;
      e.forest = sign * (uniform(random) < c.forest_right ? 1.5f : -1.5f);
      e.width = sign * (uniform(random) < c.width_right ? c.width_nats : -c.width_nats);
      e.height = sign * (uniform(random) < c.height_right ? 0.4f : -0.4f);
      e.log_ratio = e.forest + e.width + e.height;
      e.body_length_mm = 60, e.high_end_mm = 20;
    }
    const CueTrust trust = LearnCueTrust(frames);
    EXPECT_NEAR(c.width_trust, trust.width, 0.05f);
    EXPECT_NEAR(c.height_trust, trust.height, 0.05f);
    EXPECT_EQ(0, Wrong(r, ResolveOrientation(frames)));
    if (c.width_trust < 1.0f) {
      EXPECT_GT(Wrong(r, ResolveOrientation(frames, PassWeights(), CueTrust())), 50);  // trusted whole, it wins
    }
  }
}

TEST(ResolveOrientationTest, EmptyAndUnusable) {
  EXPECT_TRUE(ResolveOrientation({}).empty());
  Recording r(5);
  r.present.assign(5, false);
  r.SetTurned(0, 5);
  EXPECT_EQ(std::vector<bool>(5, false), ResolveOrientation(r.Evidence()));
}

}  // namespace
}  // namespace Orientation
