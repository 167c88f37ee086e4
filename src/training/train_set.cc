/*
 * Turns labelled depth frames into training samples and draws the random pixel tests that go with
 * them. AddTrainFrame picks mouse pixels, stores one padded crop and records each picked pixel's
 * offsets to the top-view joints, taking the pixel's own position from PixelToTraining. The random
 * choices come from an Rng whose state moves on with each draw, so changing the number or order of
 * draws changes the results for a given seed.
 */
#include "training/train_set.h"

#include <algorithm>
#include <cstdio>
#include <cassert>
#include <cstdlib>

#include "estimation/frames.h"
#include "util/check.h"

namespace Training {

int PixelTest::Reach() const {
  return std::max(std::max(std::abs(dx1), std::abs(dy1)), std::max(std::abs(dx2), std::abs(dy2)));
}

// The state steps by an odd constant and wraps modulo 2^64, so it visits every 64-bit value before
// repeating. The shifts and multiplications only scramble a copy; the state itself stays a plain
// counter.
uint64_t Rng::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The added constant keeps stream 0 from passing the base seed through unchanged. The first output
// is dropped and the second becomes the derived seed.
uint64_t MixSeed(uint64_t seed, uint64_t stream) {
  Rng rng(seed ^ (stream * 0xD1B54A32D192ED03ULL + 0x8CB92BA72F3D8DD7ULL));
  rng.Next();
  return rng.Next();
}

std::vector<PixelTest> MakeRandomTests(int count, int patch_size, uint64_t seed) {
  assert(count >= 0 && patch_size >= 2);
  // Integer division: patch sizes 20 and 21 both give offsets from -10 to 10.
  const int half = patch_size / 2;
  Rng rng(MixSeed(seed, 0x7E57));
  std::vector<PixelTest> tests;
  tests.reserve(count);
  // Rejected draws do not count towards the total. A patch_size of at least 2 makes half at least
  // 1, so distinct probe places exist and the loop can end. The same test may still be drawn
  // twice.
  while (static_cast<int>(tests.size()) < count) {
    PixelTest t;
    t.dx1 = rng.Between(-half, half);
    t.dy1 = rng.Between(-half, half);
    t.dx2 = rng.Between(-half, half);
    t.dy2 = rng.Between(-half, half);
    if (t.dx1 == t.dx2 && t.dy1 == t.dy2) continue;  // would always answer 0
    tests.push_back(t);
  }
  return tests;
}

void WriteTestFile(const std::vector<PixelTest>& tests, const std::string& path) {
  FILE* file = fopen(path.c_str(), "w");
  CHECK_COND_MSG(file != nullptr, "cannot write the binary-test file %s", path.c_str());
  for (const PixelTest& t : tests) fprintf(file, "A %d %d %d %d\n", t.dx1, t.dy1, t.dx2, t.dy2);
  // The error flag has to be read before fclose ends the stream. fclose flushes what is still
  // buffered, so it can fail even when every earlier write seemed to work; both results count.
  const bool ok = ferror(file) == 0;
  CHECK_COND_MSG(fclose(file) == 0 && ok, "error writing the binary-test file %s", path.c_str());
}

Ogre::Vector3 CameraToTraining(const Ogre::Vector3& camera) {
  Ogre::Vector3 pos = camera;
  Toolbox::ConvertPosToTraining(pos);
  return pos;
}

Ogre::Vector3 PixelToTraining(int col, int row, int depth) {
  // Built once, on the first call. The Mat is only a header over kIntrinsicMat and copies no
  // values.
  static const Toolbox::PixelConverter converter(cv::Mat(3, 3, CV_64FC1, const_cast<double*>(kIntrinsicMat)));
  return converter.ToTraining(col, row, depth);
}

int AddTrainFrame(const cv::Mat& mouse_depth, const cv::Rect& box, const Ogre::Vector3* joints,
                  int sample_num, int margin, Rng& rng, TrainSet* set) {
  assert(mouse_depth.type() == CV_16UC1 && margin >= 0);
  // A box reaching past the frame is clipped, and the crop and sample positions below are relative
  // to the clipped box.
  const cv::Rect inside = box & cv::Rect(0, 0, mouse_depth.cols, mouse_depth.rows);
  if (inside.area() == 0 || sample_num <= 0) return 0;

  std::vector<cv::Point> pixels;  // frame coordinates of the mouse pixels
  for (int r = inside.y; r < inside.y + inside.height; ++r) {
    const uint16_t* row = mouse_depth.ptr<uint16_t>(r);
    for (int c = inside.x; c < inside.x + inside.width; ++c) {
      // Pixels of depth 0 are not sampled either, although the crop below still holds them as they
      // are.
      if (row[c] != kBkgDepth && row[c] != 0) pixels.emplace_back(c, r);
    }
  }
  if (pixels.empty()) return 0;
  const int take = std::min<int>(sample_num, static_cast<int>(pixels.size()));
  for (int i = 0; i < take; ++i) {  // partial Fisher-Yates: a random subset in random order
    // The partner comes from i to the end, so a pixel already placed in front is never drawn
    // again.
    std::swap(pixels[i], pixels[i + rng.Below(static_cast<int>(pixels.size()) - i)]);
  }

  // A 10 x 6 box with margin 4 gives a crop 18 wide and 14 high. A probe up to margin pixels away
  // from a sample therefore stays inside the crop.
  cv::Mat crop(inside.height + 2 * margin, inside.width + 2 * margin, CV_16UC1, cv::Scalar(kBkgDepth));
  mouse_depth(inside).copyTo(crop(cv::Rect(margin, margin, inside.width, inside.height)));
  const int image = static_cast<int>(set->images.size());
  set->images.push_back(crop);

  const int* top = GetTopJoints();
  for (int i = 0; i < take; ++i) {
    const cv::Point& p = pixels[i];
    const Ogre::Vector3 pos = PixelToTraining(p.x, p.y, mouse_depth.at<uint16_t>(p.y, p.x));
    TrainSample s;
    s.image = image;
    // Frame row 202 in a box starting at row 200 with margin 4 becomes crop row 6.
    s.row = p.y - inside.y + margin;
    s.col = p.x - inside.x + margin;
    for (int j = 0; j < kTopJointNum; ++j) s.offsets[j] = joints[top[j]] - pos;
    set->samples.push_back(s);
  }
  return take;
}

}  // namespace Training
