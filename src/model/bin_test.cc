/*
 * Evaluates binary tests on image patches and moves them to and from text lines. A test holds
 * probe offsets from the patch's position; ProbeAt() scales them and checks them against the image
 * before a pixel is read, and the answer is 0 or 1. Parse() picks the class from a line's first
 * word and lets its read() take the fields in the order write() put them.
 */
#include "model/bin_test.h"

#include <cmath>

#include "util/check.h"

namespace {

// Reads the element of a cursor's image at the probe offset (dx, dy) scaled by
// `scale` (truncated toward zero). Returns false when the probe is outside.
bool ProbeAt(const PatchImage& cursor, int32_t dx, int32_t dy, float scale, const char** where) {
  const IplImage* img = cursor.img;
  if (img == nullptr) return false;
  const float row_offset = static_cast<float>(dy) * scale;
  const float col_offset = static_cast<float>(dx) * scale;
  // Offsets beyond any image size are outside; this also keeps the
  // float-to-int conversion in range.
  if (!(std::fabs(row_offset) < 1e9f) || !(std::fabs(col_offset) < 1e9f)) return false;
  // The cast drops the fraction: an offset of -3 at scale 0.5 is -1.5 and becomes -1. The sum is
  // 64-bit so that a large offset cannot overflow before the bounds check.
  const int64_t r = cursor.row + static_cast<int64_t>(row_offset);
  const int64_t c = cursor.col + static_cast<int64_t>(col_offset);
  if (r < 0 || r >= img->height || c < 0 || c >= img->width) return false;
  *where = img->imageData + static_cast<ptrdiff_t>(r) * img->widthStep +
           static_cast<ptrdiff_t>(c) * cursor.pixel_step;
  return true;
}

// A probe outside the image reads as background, so two outside probes compare equal.
unsigned short DepthProbe(const PatchImage& cursor, int32_t dx, int32_t dy, float scale) {
  const char* where = nullptr;
  if (!ProbeAt(cursor, dx, dy, scale, &where)) return kBkgDepth;
  return *reinterpret_cast<const unsigned short*>(where);
}

}  // namespace

// The image is only borrowed: with own false the destructor leaves it to the caller.
Patch::Patch(IplImage* image) {
  depth.img = image;
  depth.own = false;
  depth.pixel_step = PixelStep(image);
  depth.pixel = image != nullptr ? image->imageData : nullptr;
}

Patch::~Patch() {
  if (byte_image.own && byte_image.img != nullptr) cvReleaseImage(&byte_image.img);
  if (depth.own && depth.img != nullptr) cvReleaseImage(&depth.img);
}

// Bytes per pixel. The mask strips the sign flag from the IPL depth code, leaving the bits per
// channel: one 16-bit channel gives 2.
int Patch::PixelStep(const IplImage* image) {
  if (image == nullptr) return 0;
  return image->nChannels * ((image->depth & 255) / 8);
}

// The base versions fail the check, so a test must override whichever form it is called through.
char Test_::testPbl(Patch&, float) {
  CHECK_COND(false);
  return 0;
}

char Test_::testReg(Patch&, float) {
  CHECK_COND(false);
  return 0;
}

char Test_::testReg(const MatPatch&) {
  CHECK_COND(false);
  return 0;
}

void Test_::write(std::ofstream&) {}
void Test_::read(std::istringstream&) {}

// On kTest the caller owns *test; otherwise it is null. "A 1 2 3" is malformed for want of a
// fourth number, while a line starting with another word is kNoTest.
Test_::LineKind Test_::Parse(const std::string& line, Test_** test) {
  *test = nullptr;
  std::istringstream in(line);
  std::string kind;
  in >> kind;
  Test_* made = nullptr;
  if (kind == "A") {
    made = new TestA();
  } else if (kind == "B") {
    made = new TestB();
  } else {
    return LineKind::kNoTest;
  }
  made->read(in);
  // Checks fail() rather than eof(), since reading the last number may well reach the end of the
  // line.
  if (in.fail()) {
    delete made;
    return LineKind::kMalformed;
  }
  *test = made;
  return LineKind::kTest;
}

// Consumes one line even when it holds no test, and then returns null.
Test_* Test_::load(std::ifstream& f, const char* path, int line_number) {
  char buffer[1024];
  f.getline(buffer, sizeof(buffer));
  const std::string line(buffer);  // getline always terminates the buffer
  Test_* test = nullptr;
  const LineKind kind = Parse(line, &test);
  CHECK_COND_MSG(kind != LineKind::kMalformed,
                 "%s: line %d: a test line with missing or non-numeric fields: \"%.60s\"", path,
                 line_number, line.c_str());
  return test;
}

// Takes the offsets unscaled, unlike the overload with a scale.
char TestA::testReg(const MatPatch& patch) {
  const cv::Mat& mat = *patch.mat;
  const unsigned short d1 = ReadDepthProbe(mat, int64_t{patch.row} + dy1, int64_t{patch.col} + dx1);
  const unsigned short d2 = ReadDepthProbe(mat, int64_t{patch.row} + dy2, int64_t{patch.col} + dx2);
  return d1 > d2 ? 1 : 0;
}

char TestA::testReg(Patch& patch, float scale) {
  const unsigned short d1 = DepthProbe(patch.depth, dx1, dy1, scale);
  const unsigned short d2 = DepthProbe(patch.depth, dx2, dy2, scale);
  return d1 > d2 ? 1 : 0;
}

// Symmetric in the two probes: depths 800 and 810 give 0, 800 and 811 give 1.
char TestA::testPbl(Patch& patch, float scale) {
  const int d1 = DepthProbe(patch.depth, dx1, dy1, scale);
  const int d2 = DepthProbe(patch.depth, dx2, dy2, scale);
  return std::abs(d1 - d2) > 10 ? 1 : 0;
}

void TestA::write(std::ofstream& out) {
  out << "A " << dx1 << " " << dy1 << " " << dx2 << " " << dy2 << "\n";
  out.flush();
}

void TestA::read(std::istringstream& in) { in >> dx1 >> dy1 >> dx2 >> dy2; }

// Here dy comes before dx, the reverse of TestA. The cast makes the mask print as a number, not a
// character.
void TestB::write(std::ofstream& out) {
  out << "B " << dy << " " << dx << " " << static_cast<int>(mask) << "\n";
  out.flush();
}

void TestB::read(std::istringstream& in) {
  // Read through an int because extracting into a uint8_t would take a single character.
  int value = 0;
  in >> dy >> dx >> value;
  mask = static_cast<uint8_t>(value & 0xFF);
}

char TestB::test(Patch& patch, float scale) {
  const char* where = nullptr;
  // Outside the image the answer is 0, as if no masked bit were set.
  if (!ProbeAt(patch.byte_image, dx, dy, scale, &where)) return 0;
  return (static_cast<uint8_t>(*where) & mask) != 0 ? 1 : 0;
}
