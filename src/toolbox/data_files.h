// Readers and writers of the auxiliary files that describe training and test
// material: the top view and projection matrices, the joint positions of
// postures, pixel positions and limb lengths.
//
// Every file is raw little-endian single-precision floats without a header:
//   matrix file       64 bytes, an Ogre::Matrix4 in row-major order;
//   joint positions   312 bytes per Posture (x, y, z of joints 0..25);
//   pixel positions   12 bytes per Ogre::Vector3;
//   limb lengths      36 bytes, a 3 x 3 array in row order.
// The indexed writers take their file name from a configuration pattern with
// one printf integer conversion (or none: then the name is used as it is).
#ifndef MOUSE_POSE_TOOLBOX_DATA_FILES_H_
#define MOUSE_POSE_TOOLBOX_DATA_FILES_H_

#include <string>
#include <vector>

#include <OgrePrerequisites.h>
#include <OgreMatrix4.h>
#include <OgreVector.h>

#include "skeleton/mouse.h"

namespace Toolbox {

constexpr int kMatrixFileSize = 64;
constexpr int kPostureRecordSize = 312;
constexpr int kPixelPosRecordSize = 12;
constexpr int kLimbLengthFileSize = 36;

// Writes the 64 bytes of `matrix` to `path`, replacing any older file.
void WriteMatrix(const Ogre::Matrix4& matrix, const std::string& path);
// WriteMatrix to the top view / top projection matrix file of `index`.
void WriteTopViewMatrix(const Ogre::Matrix4& matrix, int index);
void WriteTopProjMatrix(const Ogre::Matrix4& matrix, int index);
// Reads the first 64 bytes of `path`; a missing or shorter file stops the process.
Ogre::Matrix4 ReadMatrix(const std::string& path);

// Writes one 312-byte record per posture, in order, replacing any older file.
void WriteJointPosFile(const std::vector<Posture>& postures, const std::string& path);
// WriteJointPosFile to the training file of `index` / to the test file.
void WriteTrainJointPosFile(const std::vector<Posture>& postures, int index);
void WriteTestJointPosFile(const std::vector<Posture>& postures);

// Writes one 12-byte record per position to the pixel position file of `index`.
void WritePixelPosFile(const std::vector<Ogre::Vector3>& positions, int index);

// Writes the 3 x 3 lengths to the limb length file of `index`.
void WriteLimbLengthFile(const float (*lengths)[3], int index);
// Reads the limb length file of `index` into lengths[0..8]. A missing or
// shorter file stops the process and leaves `lengths` untouched.
void ReadLimbLengthFile(float* lengths, int index);

}  // namespace Toolbox

#endif  // MOUSE_POSE_TOOLBOX_DATA_FILES_H_
