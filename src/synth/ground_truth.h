// The ground truth that comes with a synthetic capture, and how to read it back.
//
// A synthetic capture directory holds, besides the numbered depth and colour
// images (the live program's naming, from the configuration):
//   joint_pos.bin        the joints of every frame, one 312-byte Posture record
//                        per frame in frame order (the joint-position file
//                        format); all zero for the frames of the empty cage
//   top_view_matrix.bin  the camera's view matrix (64-byte matrix file)
//   top_proj_matrix.bin  its projection matrix (camera_near / camera_far clips)
//   limb_length.bin      the mouse's limb lengths (36-byte limb-length file,
//                        rows as in synth::LimbLengths)
//   synth.json           seed, frame counts, first mouse frame, floor depth,
//                        body scale and the camera intrinsics
//   behaviour.csv        per frame: frame, mouse (0/1), rear (the pose's rear
//                        amount, 0 on all fours, ~1 upright) and rearing (1
//                        when rear >= kRearingAmount)
//
// Joint positions are in the CAMERA frame, in mm: X to the right of the image,
// Y down the image, Z the depth along the optical axis, so joint j of frame f
// projects to pixel u = fx * X / Z + cx, v = fy * Y / Z + cy (synth/camera.h).
// The view and projection matrices map these positions to the screen.
#ifndef MOUSE_POSE_SYNTH_GROUND_TRUTH_H_
#define MOUSE_POSE_SYNTH_GROUND_TRUTH_H_

#include <cstdint>
#include <string>
#include <vector>

#include <OgreMatrix4.h>

#include "skeleton/mouse.h"
#include "synth/mouse_model.h"

namespace synth {

extern const char* const kJointPosFname;
extern const char* const kViewMatrixFname;
extern const char* const kProjMatrixFname;
extern const char* const kLimbLengthFname;
extern const char* const kMetaFname;
extern const char* const kBehaviourFname;

// The rear amount from which a synthetic frame counts as rearing: the body
// pitched up about halfway to upright.
constexpr float kRearingAmount = 0.5f;

struct GroundTruth {
  std::vector<Posture> joints;  // one per frame, camera frame (mm)
  std::vector<bool> has_mouse;  // one per frame
  int frame_count = 0;
  int empty_frames = 0;
  int first_mouse_frame = 0;
  uint64_t seed = 0;
  double floor_depth = 0;
  double scale = 0;
  Ogre::Matrix4 view_matrix;
  Ogre::Matrix4 proj_matrix;
  LimbLengths limb_lengths = {};
};

// True if dir holds the metadata file of a synthetic capture.
bool IsSyntheticCapture(const std::string& dir);

// Reads the ground truth of the synthetic capture in dir. A missing, short or
// inconsistent file is a checked condition naming the file.
GroundTruth ReadGroundTruth(const std::string& dir);

// Writes the 36-byte limb-length file at path (Toolbox's writer takes its name
// from the configuration instead). Joint and matrix files are written with
// Toolbox::WriteJointPosFile and Toolbox::WriteMatrix.
void WriteLimbLengths(const LimbLengths lengths, const std::string& path);

}  // namespace synth

#endif  // MOUSE_POSE_SYNTH_GROUND_TRUTH_H_
