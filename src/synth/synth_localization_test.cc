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

TEST(SynthLocalizationTest, LiveLocalizationFindsTheMouse) {
  testing_util::LoadTestConfig();
  SynthScene scene(820);
  cv::RNG rng(17);
  SynthFrame frame;
  Localizer localizer(kTopCamera.height, kTopCamera.width);
  for (int f = 0; f < 99; ++f) {
    scene.Render(nullptr, &rng, &frame);
    localizer.AddToModel(&frame.depth);
  }
  localizer.MakeModel();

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
  EXPECT_GE(tail_kept, 0.8 * 2 * tail_checked) << "tail joints kept in " << tail_kept << " of " << 2 * tail_checked;
}

}  // namespace
}  // namespace synth
