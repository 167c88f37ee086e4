// The synthetic frames through the live program's mouse localization: the
// background learned on the empty cage removes the cage and leaves the mouse.
#include <cmath>

#include <gtest/gtest.h>

#include "localization/localizer.h"
#include "synth/motion.h"
#include "synth/synth_scene.h"
#include "util/test_config.h"

namespace synth {
namespace {

// The live program's background: the learning frames of the empty cage, then the model.
void LearnEmptyCage(SynthScene* scene, cv::RNG* rng, Localizer* localizer) {
  SynthFrame frame;
  for (int f = 0; f < kBackgroundLearnFrames; ++f) {
    scene->Render(nullptr, rng, &frame);
    localizer->AddToModel(&frame.depth);
  }
  localizer->MakeModel();
}

TEST(SynthLocalizationTest, LiveLocalizationFindsTheMouse) {
  testing_util::LoadTestConfig();
  SynthScene scene(820);
  cv::RNG rng(17);
  SynthFrame frame;
  Localizer localizer(kTopCamera.height, kTopCamera.width);
  LearnEmptyCage(&scene, &rng, &localizer);

  MotionGenerator motion(17, scene.cage(), 1.0f);
  int tail_kept = 0, tail_checked = 0;
  for (int f = 0; f < 60; ++f) {
    const MousePose pose = motion.Next();
    if (f % 4 != 0) continue;
    scene.Render(&pose, &rng, &frame);
    cv::Rect box;
    cv::Mat* mouse = localizer.Process(new cv::Mat(frame.depth.clone()), box);
    const cv::Mat kept = *mouse != kBkgDepth;
    // The body (exact depth more than 8 mm above the floor) is what remains.
    const cv::Mat body = (frame.exact_depth < 820 - 8) & (scene.renderer().background().depth > 820 - 0.1);
    const int body_pixels = cv::countNonZero(body);
    const int kept_body = cv::countNonZero(kept & body);
    EXPECT_GT(body_pixels, 500) << f;
    EXPECT_GT(kept_body, 0.8 * body_pixels) << "frame " << f;
    EXPECT_LT(cv::countNonZero(kept) - kept_body, 0.05 * body_pixels) << "frame " << f << ": cage left over";
    for (int j : {0, 1, 2, 5}) {
      const Ogre::Vector3& p = frame.joints.joints[j];
      EXPECT_TRUE(box.contains(cv::Point(static_cast<int>(kTopCamera.ProjectU(p.x, p.z)),
                                         static_cast<int>(kTopCamera.ProjectV(p.y, p.z)))))
          << "frame " << f << " joint " << j;
    }
    // The tail usually stays joined to the body: its middle and tip are kept.
    for (int j : {7, 8}) {
      const Ogre::Vector3& p = frame.joints.joints[j];
      const cv::Point q(static_cast<int>(std::lround(kTopCamera.ProjectU(p.x, p.z))),
                        static_cast<int>(std::lround(kTopCamera.ProjectV(p.y, p.z))));
      if (cv::countNonZero(kept(cv::Rect(q.x - 1, q.y - 1, 3, 3))) > 0) ++tail_kept;
    }
    ++tail_checked;
    delete mouse;
  }
  // Where the mouse faces the projector, the rump's shadow can cut the tail
  // off at its root, as on a real structured-light camera.
  EXPECT_GE(tail_kept, 0.7 * 2 * tail_checked) << "tail joints kept in " << tail_kept << " of " << 2 * tail_checked;
}

// Pixels of the mouse that lie behind its tail base, more than `margin` mm
// along the body axis, and the tail's largest width across it, for a mouse
// facing image down (the tail runs up the columns, its width along the rows).
struct BehindRump {
  int pixels = 0;
  int max_width_px = 0;
};

BehindRump PixelsBehindRump(const cv::Mat& mouse, const Posture& joints, double margin) {
  const Ogre::Vector3 base = joints.joints[6];
  const double limit_v = kTopCamera.ProjectV(base.y - margin, base.z);
  BehindRump r;
  for (int v = 0; v < limit_v; ++v) {
    int run = 0;
    for (int u = 0; u < mouse.cols; ++u) {
      run = mouse.at<unsigned char>(v, u) != 0 ? run + 1 : 0;
      if (run > 0) ++r.pixels;
      r.max_width_px = std::max(r.max_width_px, run);
    }
  }
  return r;
}

// What each tail style leaves in the depth frame, before and after the mouse
// extraction: a visible tail survives it; a thin one is drawn thinner than
// the extraction's 3 x 3 opening and goes; an absent one leaves nothing.
TEST(SynthLocalizationTest, TailStylesAfterExtraction) {
  testing_util::LoadTestConfig();
  SynthScene scene(820);
  cv::RNG rng(23);
  SynthFrame frame;
  Localizer localizer(kTopCamera.height, kTopCamera.width);
  LearnEmptyCage(&scene, &rng, &localizer);
  struct Case {
    TailStyle tail;
    int min_drawn, max_drawn;  // pixels behind the rump in the exact rendering
    int max_width_px;
    int min_kept, max_kept;    // of them, left after the extraction
  } cases[] = {
      {TailStyle::kVisible, 150, 100000, 100, 100, 100000},
      {TailStyle::kThin, 20, 100000, 3, 0, 3},  // 3 mm at 815 mm: 2.1 px, 3 where it straddles pixel centres
      {TailStyle::kNone, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Facing image down, straight tail: the projector, beside the camera
    // along image X, casts no shadow across it.
    MousePose pose;
    pose.heading = static_cast<float>(M_PI / 2);
    pose.body.tail = c.tail;
    pose.body.thin_tail_radius = 1.5f;  // the thickest thin tail: 3 mm
    scene.Render(&pose, &rng, &frame);
    const cv::Mat drawn = frame.exact_depth < scene.renderer().background().depth - 0.5f;
    cv::Rect box;
    cv::Mat* mouse = localizer.Process(new cv::Mat(frame.depth.clone()), box);
    const cv::Mat kept = *mouse != kBkgDepth;
    delete mouse;
    // 8 mm behind the tail base: past the rump's rounded end.
    const BehindRump before = PixelsBehindRump(drawn, frame.joints, 8);
    const BehindRump after = PixelsBehindRump(kept, frame.joints, 8);
    const int style = static_cast<int>(c.tail);
    EXPECT_GE(before.pixels, c.min_drawn) << style;
    EXPECT_LE(before.pixels, c.max_drawn) << style;
    EXPECT_LE(before.max_width_px, c.max_width_px) << style;
    EXPECT_GE(after.pixels, c.min_kept) << style;
    EXPECT_LE(after.pixels, c.max_kept) << style;
  }
}

}  // namespace
}  // namespace synth
