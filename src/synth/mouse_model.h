// The synthetic mouse: an OGRE skeleton with one named bone per joint (plus two
// extra tail bones), posed procedurally from a handful of pose parameters, and a
// body made of ellipsoids and tapered capsules attached to the bones.
//
// OGRE runs headless here: one process-wide LogManager, Root without a render
// system and scene manager serve every model. Each MouseModel owns its skeleton
// instance and the scene node that carries it, so separate models may be posed
// and read on separate threads (construction is serialised internally).
//
// Frames: the model is built in mm in its own frame (X forward, Y to the
// mouse's left, Z up, origin on the floor under joint 0 at rest); the scene node
// places it in the camera frame of synth/camera.h (X right, Y down, Z depth), so
// everything GetJointPos returns is in the camera frame in mm.
#ifndef MOUSE_POSE_SYNTH_MOUSE_MODEL_H_
#define MOUSE_POSE_SYNTH_MOUSE_MODEL_H_

#include <vector>

#include <OgrePrerequisites.h>
#include <OgreQuaternion.h>
#include <OgreVector.h>

#include "skeleton/mouse.h"
#include "synth/primitives.h"

namespace synth {

// How the tail shows to a depth camera: as a thick tube carried above the
// floor (easy to see), as a real one (1 to 3 mm thick, lying on the floor,
// mostly lost to noise and to the mouse extraction's opening), or not at all.
enum class TailStyle : unsigned char { kVisible, kThin, kNone };

// One animal's build, relative to the standard mouse (factors of 1, no fur,
// visible tail). Real mice differ in each independently.
struct BodyShape {
  float length = 1;    // spine length: neck, back and rump along the body
  float thorax = 1;    // girth (width and height) of the chest,
  float abdomen = 1;   // the belly
  float rump = 1;      // and the hind quarters
  float head = 1;      // skull and ears
  float snout = 1;     // snout length (moves the nose)
  float fur = 0;       // mm of fur added over the furred outline
  TailStyle tail = TailStyle::kVisible;
  float thin_tail_radius = 1;  // mm, for TailStyle::kThin
  unsigned tail_gaps = 0;      // TailStyle::kThin: bit k drops tail segment k (0..3), a broken tail
};

// Everything that shapes one frame of the mouse. Angles in radians.
struct MousePose {
  float x = 0, y = 0;      // camera-frame X, Y (mm) of the floor point under joint 0 at rest
  float heading = 0;       // direction the mouse faces: 0 = image right, pi/2 = image down
  float scale = 1;         // body size
  float spine_bend = 0;    // sideways bend of the spine, + towards the mouse's left
  float spine_arch = 0;    // hunch: + lowers head and rump against the middle of the back
  float head_yaw = 0;      // head turn, + to the left
  float head_pitch = 0;    // + raises the nose
  float rear = 0;          // body pitched up about the hind end (0 on all fours, ~1 upright)
  float tail_bend = 0;     // overall sideways curve of the tail, + to the left
  float tail_wave = 0;     // S-shaped part of the tail's curve
  float tail_droop = 0;    // downward curl of the tail per segment (+ down)
  float gait_phase = 0;    // phase of the leg cycle
  float stride = 0;        // leg swing amplitude (0 standing)
  BodyShape body;          // the animal's build (fixed over a recording)
};

// The body scale at which the standard mouse has the size of the real animal
// it was fitted to (visible body 55 mm long): a young adult. Scale 1 is a
// large adult.
constexpr float kMeasuredAnimalScale = 0.7f;

// Limb lengths (mm) of a posed model: row 0 the left foreleg (shoulder-elbow,
// elbow-wrist, wrist-forepaw), row 1 the left hind leg (hip-knee, knee-ankle,
// ankle-hindpaw), row 2 the head chain (spine_mid-neck, neck-head, head-nose).
typedef float LimbLengths[3][3];

class MouseModel {
 public:
  // Bones: handles 0..25 carry the joints of skeleton/mouse.h under their joint
  // names; 26 ("tail_1") and 27 ("tail_3") split the tail's two halves.
  static constexpr int kBoneNum = 28;

  MouseModel();
  ~MouseModel();
  MouseModel(const MouseModel&) = delete;
  MouseModel& operator=(const MouseModel&) = delete;

  // Poses the skeleton and places the model on a floor at floor_depth.
  void SetPose(const MousePose& pose, double floor_depth);

  // The body's primitives in the camera frame for the current pose.
  void GetPrimitives(std::vector<Primitive>* out) const;

  // The 26 joints of the current pose (Toolbox::GetJointPos with the
  // configuration's joint_to_ogre table).
  Posture GetJoints() const;

  void GetLimbLengths(LimbLengths lengths) const;

  Ogre::SceneNode* scene_node() const { return node_; }
  Ogre::SkeletonInstance* skeleton() const { return skeleton_; }

 private:
  // A bone's pose in the camera frame.
  void BoneToWorld(int bone, Ogre::Vector3* position, Ogre::Quaternion* orientation) const;
  Ogre::Vector3 PointToWorld(int bone, const Ogre::Vector3& local) const;
  void SetRestBones(const BodyShape& body);
  void KeepTailAboveFloor();

  Ogre::SkeletonInstance* skeleton_ = nullptr;
  Ogre::SceneNode* node_ = nullptr;
  float scale_ = 1;
  BodyShape body_;
};

}  // namespace synth

namespace Toolbox {

// The 26 joint positions of a posed model in world space: bone joint_to_ogre[j]'s
// derived position, through the model's scene node, for joints 0..24; for joint
// 25, the point one unit along bone joint_to_ogre[25]'s own Y axis (its tip).
// Needs the configuration read; a table entry that is not a bone of the skeleton
// is a checked condition.
Posture GetJointPos(const synth::MouseModel* model, const Ogre::SkeletonInstance* skeleton);

}  // namespace Toolbox

#endif  // MOUSE_POSE_SYNTH_MOUSE_MODEL_H_
