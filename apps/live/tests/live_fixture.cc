/*
 * Builds the input for one test run on disk: configuration, a forest of a single leaf, and
 * numbered depth and colour PNGs. MakeFixture creates the directories first, since the later file
 * writes do not create them, then writes the configuration and forest, then the frames. MouseBox
 * alone sets where the blob is drawn, so a test calling it with the same first_mouse_frame gets
 * the position in the images.
 */
#include "apps/live/tests/live_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "model/bin_test.h"
#include "model/reg_tree.h"
#include "util/test_config.h"
#include "util/utility.h"

namespace live_testing {

namespace {

const cv::Scalar kFloorColor(70, 70, 70);
const cv::Scalar kMouseColor(200, 220, 235);

void MakeDirs(const std::string& path) {
  if (system(("mkdir -p '" + path + "'").c_str()) != 0) throw std::runtime_error("mkdir " + path);
}

}  // namespace

cv::Rect MouseBox(int index, int first_mouse_frame) {
  if (index < first_mouse_frame) return cv::Rect();
  // With first_mouse_frame 99, frame 101 is step 2: the centre is at x = 172 and the box starts at
  // 127. Nothing clamps the walk, so the box stays wholly inside the 640-pixel image only up to
  // step 72.
  const int step = index - first_mouse_frame;
  // An axis-aligned 90 x 44 ellipse walking right 6 pixels a frame.
  return cv::Rect(160 + 6 * step - 45, 220 - 22, 91, 45);
}

void WriteOneLeafForest(const std::string& btests_path, const std::string& tree_path) {
  {
    std::ofstream btests(btests_path);
    TestA(0, 0, 0, 0).write(btests);
  }
  struct Offset {
    int joint;
    float x, y, z;
  };
  const Offset kOffsets[] = {{1, 12, 3, 0},    {2, 22, 5, 0},     {3, 20, 8, 6},
                             {4, 20, 8, -6},   {5, -12, 2, 0},    {6, -24, 0, 0},
                             {7, -40, -3, 0},  {8, -55, -5, 0},   {17, -15, -10, 8},
                             {21, -15, -10, -8}, {25, kNoseOffset.x, kNoseOffset.y, kNoseOffset.z}};
  auto* leaf = new LeafOJR;
  // Joints missing from kOffsets keep this zero offset, so their votes coincide with joint 0.
  for (Vote& vote : leaf->votes) vote = Vote{Ogre::Vector3::ZERO, 1.0f};
  for (const Offset& o : kOffsets) leaf->votes[o.joint].position = Ogre::Vector3(o.x, o.y, o.z);
  OJRTree tree(20, 10, Utility::Percent(1, 10000, "%.2f%%"));
  tree.root = leaf;  // the tree owns and deletes it
  if (!tree.Write(tree_path.c_str())) throw std::runtime_error("cannot write " + tree_path);
}

Fixture MakeFixture(const FixtureOptions& options) {
  Fixture fx;
  fx.root = testing_util::MakeTempDir();
  fx.run_dir = fx.root + "/run";
  fx.data_path = fx.root + "/data";
  fx.capture_dir = fx.data_path + "/captures/demo";
  const std::string config_dir = fx.data_path + "/config_data";
  const std::string syn_dir = fx.data_path + "/generated/synthetic";
  MakeDirs(fx.run_dir);
  MakeDirs(config_dir);
  MakeDirs(syn_dir + "/forest");
  MakeDirs(fx.capture_dir);

  std::map<std::string, std::string> overrides = options.config_overrides;
  // emplace leaves an existing key alone, so values from the caller's config_overrides win over
  // these defaults. Only one tree file is written, whatever tree_num ends up as.
  overrides.emplace("data_path", fx.data_path);
  overrides.emplace("tree_num", "1");
  overrides.emplace("test_sub_num", "0");
  testing_util::WriteConfig(config_dir, overrides);
  WriteOneLeafForest(syn_dir + "/btests.txt", syn_dir + "/forest/tree_0_0.bin");

  // A depth of 800 does not fit in 8 bits; PNG stores 16-bit single-channel images losslessly, so
  // the values survive the round trip.
  const cv::Mat floor_depth(480, 640, CV_16UC1, cv::Scalar(kFloorDepth));
  const cv::Mat floor_color(480, 640, CV_8UC3, kFloorColor);
  const std::string empty_depth = fx.root + "/empty_depth.png";
  const std::string empty_color = fx.root + "/empty_color.png";
  cv::imwrite(empty_depth, floor_depth);
  cv::imwrite(empty_color, floor_color);
  if (options.write_background) cv::imwrite(fx.run_dir + "/bkg.png", floor_depth);

  for (int i = 0; i < options.frame_num; ++i) {
    const std::string depth_path = fx.capture_dir + Utility::AddToStr("/depth_%05d.png", i);
    const std::string color_path = fx.capture_dir + Utility::AddToStr("/color_%05d.png", i);
    // Hard links need one file system, which holds as both names lie below fx.root. The linked
    // frames share their data, so changing one in place changes them all.
    if (i < options.first_mouse_frame) {
      // The empty cage never changes: link rather than encode it again.
      if (link(empty_depth.c_str(), depth_path.c_str()) != 0 ||
          link(empty_color.c_str(), color_path.c_str()) != 0) {
        throw std::runtime_error("cannot link " + depth_path);
      }
      continue;
    }
    const cv::Rect box = MouseBox(i, options.first_mouse_frame);
    // Integer halves undo MouseBox's sizes: 91 / 2 = 45 and 45 / 2 = 22 give back its centre and
    // the half axes.
    const cv::Point centre(box.x + box.width / 2, box.y + box.height / 2);
    const cv::Size axes(box.width / 2, box.height / 2);
    // Copying a cv::Mat shares its pixels, so without clone the ellipses would accumulate in the
    // floor images.
    cv::Mat depth = floor_depth.clone();
    cv::Mat color = floor_color.clone();
    // Thickness -1 fills the ellipse, and line type 8 draws without antialiasing, so pixels hold
    // exactly the floor or the mouse value.
    cv::ellipse(depth, centre, axes, 0, 0, 360, cv::Scalar(kMouseDepth), -1, 8);
    cv::ellipse(color, centre, axes, 0, 0, 360, kMouseColor, -1, 8);
    cv::imwrite(depth_path, depth);
    cv::imwrite(color_path, color);
  }
  return fx;
}

}  // namespace live_testing
