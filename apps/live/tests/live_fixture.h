// Test fixtures for the live program: a working directory laid out as the
// program expects it (configuration at ../data/config_data/pose_config.ini),
// a hand-made one-leaf forest and a generated capture of a flat floor over
// which, from a chosen frame on, a blob (the "mouse") moves.
#ifndef MOUSE_POSE_APPS_LIVE_TESTS_LIVE_FIXTURE_H_
#define MOUSE_POSE_APPS_LIVE_TESTS_LIVE_FIXTURE_H_

#include <map>
#include <string>

#include <OgrePrerequisites.h>
#include <OgreVector.h>
#include <opencv2/core.hpp>

namespace live_testing {

constexpr int kFloorDepth = 800;
constexpr int kMouseDepth = 760;
// The leaf's offset of the nose (joint 25) from joint 0, in millimetres.
const Ogre::Vector3 kNoseOffset(32, 2, 0);

struct Fixture {
  std::string root;         // everything lives below it
  std::string run_dir;      // the working directory of the program
  std::string data_path;    // root/data
  std::string capture_dir;  // the recording read in demo mode
};

struct FixtureOptions {
  int frame_num = 106;          // frames 0 .. frame_num - 1
  int first_mouse_frame = 99;   // earlier frames show the empty floor
  bool write_background = false;  // bkg.png of the floor in run_dir
  std::map<std::string, std::string> config_overrides;
};

// Makes a fresh fixture below a new temporary directory.
Fixture MakeFixture(const FixtureOptions& options);

// The mouse's bounding box in frame `index` (empty before first_mouse_frame).
cv::Rect MouseBox(int index, int first_mouse_frame);

// Writes the test and the tree file of a one-tree forest whose only node is a
// leaf voting every joint at a fixed offset (a small stick mouse facing +x).
void WriteOneLeafForest(const std::string& btests_path, const std::string& tree_path);

}  // namespace live_testing

#endif  // MOUSE_POSE_APPS_LIVE_TESTS_LIVE_FIXTURE_H_
