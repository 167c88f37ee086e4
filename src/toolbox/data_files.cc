/*
 * Moves matrices, postures, pixel positions and limb lengths between memory and headerless binary
 * files by copying raw float bytes. The indexed functions first turn a configured name pattern and
 * an index into a path, after checking that the pattern fits a single int. Writers then announce
 * the path, create the file, write whole records and close it, while readers fetch one fixed-size
 * block. Files that cannot be opened, written or read in full stop the process, so callers get no
 * error value to handle.
 */
#include "toolbox/data_files.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "util/check.h"
#include "util/config.h"
#include "util/utility.h"

// The functions below copy these objects byte for byte, so their memory layout is the file format.
// A Posture, for example, must be 26 * 12 = 312 bytes; an extra member or padding breaks the build
// here instead of changing the files.
static_assert(sizeof(Ogre::Matrix4) == Toolbox::kMatrixFileSize, "Matrix4 must be 16 packed floats");
static_assert(sizeof(Posture) == Toolbox::kPostureRecordSize, "Posture must be 26 packed Vector3");
static_assert(sizeof(Ogre::Vector3) == Toolbox::kPixelPosRecordSize, "Vector3 must be 3 packed floats");

namespace Toolbox {

namespace {

// True if `pattern` is safe to format with one int: at most one integer
// conversion (flags, width and precision allowed, no length modifier) and no
// other conversion than "%%".
bool IsIndexPattern(const std::string& pattern) {
  // In "limbs_100%%_%05d.bin" the "%%" is skipped, then flag 0, width 5 and d are consumed as one
  // conversion, so the count ends at 1 and the pattern passes.
  int conversions = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    ++i;
    if (i < pattern.size() && pattern[i] == '%') continue;
    while (i < pattern.size() && std::strchr("-+ #0", pattern[i]) != nullptr) ++i;
    while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i]))) ++i;
    if (i < pattern.size() && pattern[i] == '.') {
      ++i;
      while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i]))) ++i;
    }
    // Refuses a pattern that ends inside a conversion, and also "%ld" or "%*d", because l and *
    // are not in the list. Each of these would make printf expect other arguments than one int.
    if (i >= pattern.size() || std::strchr("diouxX", pattern[i]) == nullptr) return false;
    ++conversions;
  }
  return conversions <= 1;
}

// The file name for `index` from a configured pattern. A pattern that printf
// could not format with one int stops the process instead of reading garbage.
std::string IndexedPath(const std::string& pattern, int index) {
  CHECK_COND_MSG(IsIndexPattern(pattern),
                 "file name pattern \"%s\" must hold at most one integer conversion such as %%d",
                 pattern.c_str());
  return Utility::AddToStr(pattern.c_str(), index);
}

void PrintLine(const char* label, const std::string& path) {
  printf("%s%s\n", label, path.c_str());
  fflush(stdout);
}

// A file written for training must be whole: a short write (a full disk) or a
// failed close stops the process rather than leave a truncated file behind.
void WriteOrStop(const void* data, size_t size, FILE* file, const std::string& path) {
  // The data goes out as one item, so fwrite returns 1 or 0. It also returns 0 for a size of 0,
  // which is why an empty write is accepted before the call.
  const bool written = size == 0 || fwrite(data, size, 1, file) == 1;
  CHECK_COND_MSG(written, "cannot write %zu bytes to %s", size, path.c_str());
}

void CloseOrStop(FILE* file, const std::string& path) {
  // Buffered bytes may reach the disk only when fclose flushes them, so a write error can first
  // show up here.
  const bool closed = fclose(file) == 0;
  CHECK_COND_MSG(closed, "cannot finish writing %s", path.c_str());
}

}  // namespace

void WriteMatrix(const Ogre::Matrix4& matrix, const std::string& path) {
  PrintLine("Writing matrix: ", path);
  Utility::rm_if_exist(path.c_str());
  FILE* fileVM = fopen(path.c_str(), "wb");
  Utility_Check(fileVM);
  // matrix[0] points to the first row, and the other three follow it directly in memory.
  WriteOrStop(matrix[0], kMatrixFileSize, fileVM, path);
  CloseOrStop(fileVM, path);
}

void WriteTopViewMatrix(const Ogre::Matrix4& matrix, int index) {
  WriteMatrix(matrix, IndexedPath(Config()->train_top_view_matrix_fpath, index));
}

void WriteTopProjMatrix(const Ogre::Matrix4& matrix, int index) {
  WriteMatrix(matrix, IndexedPath(Config()->train_top_proj_matrix_fpath, index));
}

Ogre::Matrix4 ReadMatrix(const std::string& path) {
  PrintLine("Reading matrix: ", path);
  Ogre::Matrix4 matrix;
  // Stays 0 when the file cannot be opened, so the single check below covers both a missing and a
  // short file.
  size_t ret = 0;
  FILE* file = fopen(path.c_str(), "rb");
  if (file != nullptr) {
    ret = fread(matrix[0], kMatrixFileSize, 1, file);
    fclose(file);
  }
  CHECK_COND_MSG(1 == ret, "cannot read a %d-byte matrix from %s", kMatrixFileSize, path.c_str());
  return matrix;
}

void WriteJointPosFile(const std::vector<Posture>& postures, const std::string& path) {
  Utility::rm_if_exist(path.c_str());
  FILE* joint_pos_file = fopen(path.c_str(), "wb");
  Utility_Check(joint_pos_file);
  for (const Posture& posture : postures)
    WriteOrStop(posture.joints, kPostureRecordSize, joint_pos_file, path);
  CloseOrStop(joint_pos_file, path);
}

void WriteTrainJointPosFile(const std::vector<Posture>& postures, int index) {
  const std::string path = IndexedPath(Config()->train_joint_pos_fpath, index);
  PrintLine("Writing postures: ", path);
  WriteJointPosFile(postures, path);
}

void WriteTestJointPosFile(const std::vector<Posture>& postures) {
  // This name is used as it stands, without index formatting, so a percent sign in it stays
  // literal.
  const std::string& path = Config()->test_joint_pos_fpath;
  PrintLine("Writing postures: ", path);
  WriteJointPosFile(postures, path);
}

void WritePixelPosFile(const std::vector<Ogre::Vector3>& positions, int index) {
  const std::string path = IndexedPath(Config()->train_pixel_pos_fpath, index);
  PrintLine("Writing pixel pos: ", path);
  Utility::rm_if_exist(path.c_str());
  FILE* pixel_pos_file = fopen(path.c_str(), "wb");
  Utility_Check(pixel_pos_file);
  // An empty vector gives size 0; WriteOrStop then leaves data() unused, and the file stays empty.
  WriteOrStop(positions.data(), positions.size() * kPixelPosRecordSize, pixel_pos_file, path);
  CloseOrStop(pixel_pos_file, path);
}

void WriteLimbLengthFile(const float (*lengths)[3], int index) {
  const std::string path = IndexedPath(Config()->train_limb_length_fpath, index);
  PrintLine("Writing limb length file: ", path);
  FILE* ll = fopen(path.c_str(), "wb");
  Utility_Check(ll);
  // Flattens the rows into the order of the file: lengths[1][2], for instance, goes to block[5].
  // The caller must supply three rows.
  float block[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) block[3 * r + c] = lengths[r][c];
  const size_t ret = fwrite(block, kLimbLengthFileSize, 1, ll);
  CHECK_COND_MSG(1 == ret, "cannot write %d bytes to %s", kLimbLengthFileSize, path.c_str());
  CloseOrStop(ll, path);
}

void ReadLimbLengthFile(float* lengths, int index) {
  const std::string path = IndexedPath(Config()->train_limb_length_fpath, index);
  PrintLine("Reading limb length file: ", path);
  float block[9];
  size_t ret = 0;
  FILE* file = fopen(path.c_str(), "rb");
  if (file != nullptr) {
    ret = fread(block, kLimbLengthFileSize, 1, file);
    fclose(file);
  }
  CHECK_COND_MSG(1 == ret, "cannot read %d bytes of limb lengths from %s", kLimbLengthFileSize,
                 path.c_str());
  // Runs only after a full read, so the caller sees either all nine new values or none. `lengths`
  // must have room for nine floats.
  std::memcpy(lengths, block, sizeof(block));
}

}  // namespace Toolbox
