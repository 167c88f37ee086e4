/*
 * Reads the files of a synthetic capture back into one structure and writes its limb-length file.
 * The metadata is read first, because its frame count decides how large the joint file must be and
 * its first mouse frame decides which frames hold a mouse. File sizes and number fields are
 * checked before the bytes or values are used.
 */
#include "synth/ground_truth.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "toolbox/data_files.h"
#include "util/check.h"
#include "util/utility.h"

namespace synth {

const char* const kJointPosFname = "joint_pos.bin";
const char* const kViewMatrixFname = "top_view_matrix.bin";
const char* const kProjMatrixFname = "top_proj_matrix.bin";
const char* const kLimbLengthFname = "limb_length.bin";
const char* const kMetaFname = "synth.json";
const char* const kBehaviourFname = "behaviour.csv";

namespace {

// Reads the whole file; a file that cannot be opened is a checked condition.
std::vector<char> ReadBytes(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  CHECK_COND_MSG(file != nullptr, "cannot open %s", path.c_str());
  std::vector<char> bytes;
  // Reads in 64 KB pieces until nothing more comes, so the size need not be known beforehand.
  char buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(file);
  return bytes;
}

void WriteBytes(const void* data, size_t size, const std::string& path) {
  FILE* file = fopen(path.c_str(), "wb");
  CHECK_COND_MSG(file != nullptr, "cannot create %s", path.c_str());
  // The data is written as a single item, so success returns 1. An empty write would return 0 and
  // is handled apart.
  const size_t written = size == 0 ? 0 : fwrite(data, size, 1, file);
  // Buffered bytes may reach the disk only at closing, so the result of fclose counts as part of
  // the write.
  const int closed = fclose(file);
  CHECK_COND_MSG((size == 0 || written == 1) && closed == 0, "cannot write %s", path.c_str());
}

}  // namespace

void WriteLimbLengths(const LimbLengths lengths, const std::string& path) {
  // An array parameter is really a pointer, so the size has to come from the type; sizeof(lengths)
  // would give the size of a pointer.
  WriteBytes(lengths, sizeof(LimbLengths), path);
}

// Looks only for the metadata file; the other files are checked when the ground truth is read.
bool IsSyntheticCapture(const std::string& dir) { return Utility::exist((dir + "/" + kMetaFname).c_str()); }

GroundTruth ReadGroundTruth(const std::string& dir) {
  GroundTruth truth;
  const std::string meta_path = dir + "/" + kMetaFname;
  std::vector<char> meta_bytes = ReadBytes(meta_path);
  // With exceptions switched off, bad JSON gives a discarded value, which the next check catches.
  nlohmann::json meta = nlohmann::json::parse(meta_bytes.begin(), meta_bytes.end(), nullptr, false);
  CHECK_COND_MSG(!meta.is_discarded() && meta.is_object(), "%s is not a JSON object", meta_path.c_str());
  // Checked up front, because converting a missing or non-numeric value would throw without naming
  // the file.
  for (const char* key : {"frame_count", "empty_frames", "first_mouse_frame", "seed", "floor_depth", "scale"}) {
    CHECK_COND_MSG(meta.contains(key) && meta[key].is_number(), "%s lacks the number \"%s\"", meta_path.c_str(), key);
  }
  truth.frame_count = meta["frame_count"].get<int>();
  truth.empty_frames = meta["empty_frames"].get<int>();
  truth.first_mouse_frame = meta["first_mouse_frame"].get<int>();
  truth.seed = meta["seed"].get<uint64_t>();
  truth.floor_depth = meta["floor_depth"].get<double>();
  truth.scale = meta["scale"].get<double>();
  // Must come before the sizes below: a negative frame count would turn into a huge unsigned
  // number. A first mouse frame equal to the frame count is allowed and means that no frame has a
  // mouse.
  CHECK_COND_MSG(truth.frame_count >= 0 && truth.first_mouse_frame >= 0 && truth.first_mouse_frame <= truth.frame_count,
                 "%s: inconsistent frame counts", meta_path.c_str());

  const std::string joint_path = dir + "/" + kJointPosFname;
  std::vector<char> joint_bytes = ReadBytes(joint_path);
  // For example, 900 frames need 900 x 312 = 280800 bytes.
  CHECK_COND_MSG(joint_bytes.size() == static_cast<size_t>(truth.frame_count) * sizeof(Posture),
                 "%s holds %zu bytes, expected %d postures of %zu bytes", joint_path.c_str(), joint_bytes.size(),
                 truth.frame_count, sizeof(Posture));
  truth.joints.resize(truth.frame_count);
  // An empty vector may have a null data pointer, so the copy is skipped when there are no frames.
  if (!joint_bytes.empty()) std::memcpy(static_cast<void*>(truth.joints.data()), joint_bytes.data(), joint_bytes.size());
  truth.has_mouse.resize(truth.frame_count);
  // Taken from the metadata, not from the joints: with 5 frames and first mouse frame 2, frames 0
  // and 1 are false and 2 to 4 are true.
  for (int f = 0; f < truth.frame_count; ++f) truth.has_mouse[f] = f >= truth.first_mouse_frame;

  truth.view_matrix = Toolbox::ReadMatrix(dir + "/" + kViewMatrixFname);
  truth.proj_matrix = Toolbox::ReadMatrix(dir + "/" + kProjMatrixFname);
  const std::string limb_path = dir + "/" + kLimbLengthFname;
  std::vector<char> limb_bytes = ReadBytes(limb_path);
  // The size must match exactly, as the copy below takes the full 36 bytes.
  CHECK_COND_MSG(limb_bytes.size() == sizeof(LimbLengths), "%s holds %zu bytes, a limb-length file holds 36",
                 limb_path.c_str(), limb_bytes.size());
  std::memcpy(truth.limb_lengths, limb_bytes.data(), sizeof(LimbLengths));
  return truth;
}

}  // namespace synth
