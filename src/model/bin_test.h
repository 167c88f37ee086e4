// Binary tests: the yes/no questions the split nodes of a regression tree ask
// about one pixel of a depth image. All trees share one list of tests, loaded
// from a text file (one test per line: "A dx1 dy1 dx2 dy2" or "B dy dx mask").
//
// A probe that falls outside its image reads as kBkgDepth (or 0 in an 8-bit
// image), so no read ever leaves the image and border pixels behave like
// pixels next to background.
#ifndef MOUSE_POSE_MODEL_BIN_TEST_H_
#define MOUSE_POSE_MODEL_BIN_TEST_H_

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include "model/depth_image.h"

// One pixel of a 16-bit single-channel depth image.
struct MatPatch {
  const cv::Mat* mat;
  int row;
  int col;
};

// A cursor over one IplImage.
struct PatchImage {
  IplImage* img = nullptr;
  bool own = false;     // released with the Patch
  int pixel_step = 0;   // bytes per pixel
  int row = 0;
  int col = 0;
  char* pixel = nullptr;
};

// One pixel seen in a 16-bit depth image and an 8-bit image.
class Patch {
 public:
  Patch() = default;
  // A patch over one image, held (not owned) in `depth` at row 0, column 0.
  explicit Patch(IplImage* image);
  ~Patch();
  Patch(const Patch&) = delete;
  Patch& operator=(const Patch&) = delete;

  // Bytes per pixel of an image: channels times bytes per channel.
  static int PixelStep(const IplImage* image);

  PatchImage depth;
  PatchImage byte_image;
};

// Base of all tests. A form that a kind does not support stops the program.
class Test_ {
 public:
  virtual char testPbl(Patch& patch, float scale);
  virtual char testReg(Patch& patch, float scale);
  virtual char testReg(const MatPatch& patch);
  virtual ~Test_() {}
  virtual void write(std::ofstream& out);
  virtual void read(std::istringstream& in);

  // Outcome of parsing one line of a binary-test file.
  enum class LineKind { kTest, kNoTest, kMalformed };
  // Parses one line (without its newline). On kTest *test holds a new test
  // owned by the caller; on kMalformed (kind letter A or B with missing or
  // non-numeric fields) *test is null.
  static LineKind Parse(const std::string& line, Test_** test);

  // Reads one line of f (at most 1023 characters) and returns its test, or
  // null when the line holds none. A malformed test line stops the program,
  // naming path and line_number.
  static Test_* load(std::ifstream& f, const char* path = "binary-test file", int line_number = 0);
};

// Compares the depth at two probes: 1 when the first is greater.
class TestA : public Test_ {
 public:
  TestA() = default;
  TestA(int32_t dx1_, int32_t dy1_, int32_t dx2_, int32_t dy2_)
      : dx1(dx1_), dy1(dy1_), dx2(dx2_), dy2(dy2_) {}
  char testPbl(Patch& patch, float scale) override;
  char testReg(Patch& patch, float scale) override;
  char testReg(const MatPatch& patch) override;
  ~TestA() override {}
  void write(std::ofstream& out) override;
  void read(std::istringstream& in) override;

  int32_t dx1 = 0;
  int32_t dy1 = 0;
  int32_t dx2 = 0;
  int32_t dy2 = 0;
};

// Tests bits of one probe of the 8-bit image: 1 when probe AND mask != 0.
class TestB : public Test_ {
 public:
  TestB() = default;
  TestB(int32_t dy_, int32_t dx_, uint8_t mask_) : dy(dy_), dx(dx_), mask(mask_) {}
  ~TestB() override {}
  void write(std::ofstream& out) override;
  void read(std::istringstream& in) override;
  virtual char test(Patch& patch, float scale);

  int32_t dy = 0;
  int32_t dx = 0;
  uint8_t mask = 0;
};

// Reads the 16-bit value of a depth image at (row, col); kBkgDepth outside.
inline unsigned short ReadDepthProbe(const cv::Mat& mat, int64_t row, int64_t col) {
  if (row < 0 || row >= mat.rows || col < 0 || col >= mat.cols) {
    return kBkgDepth;
  }
  return *reinterpret_cast<const unsigned short*>(mat.data + row * mat.step[0] + col * 2);
}

#endif  // MOUSE_POSE_MODEL_BIN_TEST_H_
