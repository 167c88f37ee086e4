#include "synth/mouse_model.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <mutex>
#include <string>

#include <OgreBone.h>
#include <OgreLogManager.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreSkeletonInstance.h>
#include <OgreSkeletonManager.h>

#include "util/check.h"
#include "util/config.h"

namespace synth {
namespace {

constexpr int kTailBone1 = 26;
constexpr int kTailBone3 = 27;

struct BoneDef {
  int handle;
  int parent;  // -1 for the root
  float x, y, z;  // rest offset from the parent, in the parent's frame (mm)
};

// The rest skeleton of a mouse of scale 1 standing on all fours: joint 0 22 mm
// above the floor, nose 38 mm ahead of it, tail 80 mm long. Body and head are
// fitted to a real animal's height and width profile along the body (see
// synth/body_profile.h): highest and widest in the middle, the head end the
// lowest part, the rump tapering into the tail.
const BoneDef kBones[MouseModel::kBoneNum] = {
    {0, -1, 0, 0, 22},        // spine_mid
    {1, 0, 14, 0, -2},        // neck
    {2, 1, 10, 0, -3},        // head (centre of the skull)
    {3, 2, -4, 9.5f, 4},      // ear_left (base)
    {4, 2, -4, -9.5f, 4},     // ear_right
    {5, 0, -16, 0, -2},       // spine_low
    {6, 5, -14, 0, -8},       // tail_base
    {7, kTailBone1, -20, 0, 0},   // tail_mid
    {8, kTailBone3, -20, 0, 0},   // tail_tip
    {9, 0, 14, 8, -11},       // shoulder_left
    {10, 9, 2, 1, -5},        // elbow_left
    {11, 10, 1, 0, -4},       // wrist_left
    {12, 11, 4, 0, -0.5f},    // forepaw_left
    {13, 0, 14, -8, -11},     // shoulder_right
    {14, 13, 2, -1, -5},      // elbow_right
    {15, 14, 1, 0, -4},       // wrist_right
    {16, 15, 4, 0, -0.5f},    // forepaw_right
    {17, 5, -4, 11, -9},      // hip_left
    {18, 17, 6, 2, -5},       // knee_left
    {19, 18, -6, 0, -4},      // ankle_left
    {20, 19, 9, 0, -0.5f},    // hindpaw_left
    {21, 5, -4, -11, -9},     // hip_right
    {22, 21, 6, -2, -5},      // knee_right
    {23, 22, -6, 0, -4},      // ankle_right
    {24, 23, 9, 0, -0.5f},    // hindpaw_right
    {25, 2, 13, 0, -3},       // nose: one unit short of the snout tip along its Y axis
    {kTailBone1, 6, -20, 0, 0},   // tail_1
    {kTailBone3, 7, -20, 0, 0},   // tail_3
};

// Radii of the tail at bones 6, tail_1, 7, tail_3 and 8, and the least gap
// between the tail and the floor.
const float kTailRadius[5] = {3.5f, 3.3f, 3.2f, 3.1f, 3.0f};
constexpr float kTailClearance = 3;

// Rearing pivots about the bottom of the rump, this far from joint 0 at rest.
const Ogre::Vector3 kRearPivot(-32, 0, -19);

const char* BoneName(int handle) {
  if (handle == kTailBone1) return "tail_1";
  if (handle == kTailBone3) return "tail_3";
  return GetJointName(handle);
}

Ogre::Quaternion Yaw(float angle) { return Ogre::Quaternion(Ogre::Radian(angle), Ogre::Vector3::UNIT_Z); }
// Positive pitch tilts the bone's X axis down (nose down).
Ogre::Quaternion Pitch(float angle) { return Ogre::Quaternion(Ogre::Radian(angle), Ogre::Vector3::UNIT_Y); }
Ogre::Quaternion Roll(float angle) { return Ogre::Quaternion(Ogre::Radian(angle), Ogre::Vector3::UNIT_X); }

// The nose bone points its Y axis forward, so its tip lies ahead of it.
const Ogre::Quaternion kNoseRest = Yaw(static_cast<float>(-M_PI / 2));

std::mutex g_ogre_mutex;

// The process-wide headless OGRE scene manager (created under g_ogre_mutex).
Ogre::SceneManager* SharedSceneManager() {
  static Ogre::SceneManager* manager = nullptr;
  if (manager != nullptr) return manager;
  if (Ogre::LogManager::getSingletonPtr() == nullptr) {
    Ogre::LogManager* log = new Ogre::LogManager();
    log->createLog("", true, false, true);
  }
  Ogre::Root* root = Ogre::Root::getSingletonPtr();
  if (root == nullptr) root = new Ogre::Root("", "", "");
  manager = root->createSceneManager();
  return manager;
}

// The master skeleton all models copy (created under g_ogre_mutex).
Ogre::SkeletonPtr MasterSkeleton() {
  static Ogre::SkeletonPtr skeleton;
  if (skeleton) return skeleton;
  skeleton = Ogre::SkeletonManager::getSingleton().create(
      "synth_mouse_skeleton", Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, true);
  for (const BoneDef& def : kBones) skeleton->createBone(BoneName(def.handle), def.handle);
  for (const BoneDef& def : kBones) {
    Ogre::Bone* bone = skeleton->getBone(def.handle);
    if (def.parent >= 0) skeleton->getBone(def.parent)->addChild(bone);
    bone->setPosition(def.x, def.y, def.z);
    if (def.handle == 25) bone->setOrientation(kNoseRest);
  }
  skeleton->setBindingPose();
  return skeleton;
}

cv::Vec3d ToCv(const Ogre::Vector3& v) { return cv::Vec3d(v.x, v.y, v.z); }

}  // namespace

MouseModel::MouseModel() {
  std::lock_guard<std::mutex> lock(g_ogre_mutex);
  Ogre::SceneManager* manager = SharedSceneManager();
  skeleton_ = new Ogre::SkeletonInstance(MasterSkeleton());
  skeleton_->load();
  assert(skeleton_->getNumBones() == kBoneNum);
  node_ = manager->createSceneNode();
  SetPose(MousePose(), 800);
}

MouseModel::~MouseModel() {
  std::lock_guard<std::mutex> lock(g_ogre_mutex);
  SharedSceneManager()->destroySceneNode(node_);
  delete skeleton_;
}

void MouseModel::SetPose(const MousePose& pose, double floor_depth) {
  scale_ = pose.scale;
  // The model's axes in the camera frame: forward along the heading on the
  // floor, up towards the camera (-Z), left = up x forward.
  const float c = std::cos(pose.heading), s = std::sin(pose.heading);
  node_->setOrientation(Ogre::Quaternion(Ogre::Vector3(c, s, 0), Ogre::Vector3(s, -c, 0), Ogre::Vector3(0, 0, -1)));
  node_->setPosition(pose.x, pose.y, static_cast<float>(floor_depth));
  node_->setScale(pose.scale, pose.scale, pose.scale);

  body_ = pose.body;
  SetRestBones(pose.body);
  auto orient = [this](int handle, const Ogre::Quaternion& q) { skeleton_->getBone(handle)->setOrientation(q); };

  // The body pitches up about the rump's bottom, which stays where it is.
  const Ogre::Quaternion body = Pitch(-pose.rear);
  const Ogre::Vector3 root_rest = skeleton_->getBone(0)->getPosition();
  const Ogre::Vector3 pivot(kRearPivot.x * pose.body.length, kRearPivot.y, kRearPivot.z);
  skeleton_->getBone(0)->setPosition(root_rest + pivot - body * pivot);
  orient(0, body);

  const float bend = pose.spine_bend;
  orient(1, Yaw(0.5f * bend + 0.6f * pose.head_yaw) * Pitch(pose.spine_arch - 0.5f * pose.head_pitch));
  orient(2, Yaw(0.25f * bend + 0.4f * pose.head_yaw) * Pitch(-0.5f * pose.head_pitch + 0.4f * pose.rear));
  orient(5, Yaw(-0.5f * bend) * Pitch(-pose.spine_arch));
  // The tail leaves the rump level with the floor, whatever the body's pitch.
  // A real tail drops to the floor right behind the rump and lies on it.
  const float lie_down = pose.body.tail == TailStyle::kVisible ? 0.0f : 0.8f;
  orient(6, Yaw(-0.3f * bend - 0.2f * pose.tail_bend) *
                Pitch(pose.rear + pose.spine_arch - pose.tail_droop - lie_down));
  const float wave[4] = {0.6f, 0.2f, -0.4f, -0.6f};
  const int tail_bones[4] = {kTailBone1, 7, kTailBone3, 8};
  for (int k = 0; k < 4; ++k) {
    // Bones that point backwards curve left under a negative yaw and go down
    // under a negative pitch.
    orient(tail_bones[k], Yaw(-0.2f * pose.tail_bend - pose.tail_wave * wave[k]) * Pitch(-pose.tail_droop));
  }

  // Legs: trot, diagonal pairs together; the hind legs hang straight down from
  // the hips whatever the body's pitch, the forelegs lift with the chest.
  const float swing = pose.stride * std::sin(pose.gait_phase);
  const float fore_lift = -0.6f * pose.rear;
  orient(9, Pitch(fore_lift + swing));
  orient(13, Pitch(fore_lift - swing));
  orient(17, Pitch(pose.rear + pose.spine_arch - swing));
  orient(21, Pitch(pose.rear + pose.spine_arch + swing));
  // Bending the knee a little in the forward swing lifts the paw.
  const float lift = 0.25f * pose.stride * std::max(0.0f, std::cos(pose.gait_phase));
  const float lift_other = 0.25f * pose.stride * std::max(0.0f, -std::cos(pose.gait_phase));
  orient(10, Pitch(-lift));
  orient(14, Pitch(-lift_other));
  orient(18, Pitch(lift_other));
  orient(22, Pitch(lift));

  skeleton_->_updateTransforms();
  KeepTailAboveFloor();
}

// The rest skeleton stretched to the animal's build: the spine by its length,
// the hips and shoulders by its girth, the head and the snout by their own.
void MouseModel::SetRestBones(const BodyShape& b) {
  for (const BoneDef& def : kBones) {
    Ogre::Vector3 offset(def.x, def.y, def.z);
    switch (def.handle) {
      case 1: case 5: case 6: offset.x *= b.length; break;
      case 0: offset.z *= 0.5f * (b.thorax + b.abdomen); break;
      case 2: case 3: case 4: offset *= b.head; break;
      case 25: offset *= b.snout; break;
      case 9: case 13: offset.x *= b.length; offset.y *= b.thorax; break;
      case 17: case 21: offset.y *= b.rump; break;
      default: break;
    }
    Ogre::Bone* bone = skeleton_->getBone(def.handle);
    bone->setPosition(offset);
    bone->setOrientation(def.handle == 25 ? kNoseRest : Ogre::Quaternion::IDENTITY);
  }
}

// The tail is carried clear of the floor (so that the depth camera tells it
// from the floor): a segment whose end would come lower is lifted at its
// start, step by step.
void MouseModel::KeepTailAboveFloor() {
  const int chain[5] = {6, kTailBone1, 7, kTailBone3, 8};
  for (int k = 1; k < 5; ++k) {
    const float floor_gap = body_.tail == TailStyle::kVisible ? kTailRadius[k] + kTailClearance
                                                              : body_.thin_tail_radius;
    Ogre::Bone* start = skeleton_->getBone(chain[k - 1]);
    const Ogre::Bone* end = skeleton_->getBone(chain[k]);
    for (int step = 0; step < 50 && end->_getDerivedPosition().z < floor_gap; ++step) {
      start->setOrientation(start->getOrientation() * Pitch(0.02f));  // backward bones rise under a positive pitch
      skeleton_->_updateTransforms();
    }
  }
}

void MouseModel::BoneToWorld(int bone, Ogre::Vector3* position, Ogre::Quaternion* orientation) const {
  const Ogre::Bone* b = skeleton_->getBone(static_cast<unsigned short>(bone));
  *position = node_->convertLocalToWorldPosition(b->_getDerivedPosition());
  *orientation = node_->convertLocalToWorldOrientation(b->_getDerivedOrientation());
}

Ogre::Vector3 MouseModel::PointToWorld(int bone, const Ogre::Vector3& local) const {
  const Ogre::Bone* b = skeleton_->getBone(static_cast<unsigned short>(bone));
  return node_->convertLocalToWorldPosition(b->_getDerivedPosition() + b->_getDerivedOrientation() * local);
}

namespace {

// Which part of the body a primitive belongs to: says how the animal's build
// stretches it.
enum class BodyPart { kThorax, kAbdomen, kBack1, kBack2, kRump, kHaunch, kNeck, kSkull, kEar, kSnout, kTailRoot, kLeg, kTail };

struct EllipsoidDef {
  BodyPart part;
  int bone;
  float x, y, z;     // centre in the bone's frame
  float rx, ry, rz;  // semi-axes along the bone's axes, turned by the rotation below
  float roll, pitch;  // extra rotation of the axes (radians)
  Material material;
};

struct CapsuleDef {
  BodyPart part;
  int bone_a;
  float ax, ay, az, ra;
  int bone_b;
  float bx, by, bz, rb;
  Material material;
};

const EllipsoidDef kEllipsoids[] = {
    {BodyPart::kThorax, 0, 9, 0, -1, 17, 20, 12.5f, 0, 0, Material::kFur},
    {BodyPart::kAbdomen, 0, -6, 0, 0, 18, 20.5f, 14, 0, 0, Material::kFur},
    {BodyPart::kRump, 5, -3, 0, 0, 17.5f, 11.5f, 14, 0, 0, Material::kFur},
    {BodyPart::kHaunch, 17, 4, -2, 2, 9, 5.5f, 8, 0, 0, Material::kFur},       // left
    {BodyPart::kHaunch, 21, 4, 2, 2, 9, 5.5f, 8, 0, 0, Material::kFur},        // right
    {BodyPart::kSkull, 2, 3, 0, 0, 10, 14, 7, 0, 0, Material::kFur},
    {BodyPart::kEar, 3, -0.5f, 3, 2.5f, 1.8f, 6.5f, 4.5f, -0.9f, -0.5f, Material::kSkin},  // left, leaning out and back
    {BodyPart::kEar, 4, -0.5f, -3, 2.5f, 1.8f, 6.5f, 4.5f, 0.9f, -0.5f, Material::kSkin},   // right
};

const CapsuleDef kCapsules[] = {
    {BodyPart::kBack1, 0, 8, 0, -1, 13, 0, -10, 0, 0, 14, Material::kFur},         // thorax into abdomen
    {BodyPart::kBack2, 0, -10, 0, 0, 14, 5, -5, 0, -1, 12, Material::kFur},         // abdomen into rump
    {BodyPart::kNeck, 1, -4, 0, -1, 15, 2, -3, 0, 0, 13.5f, Material::kFur},
    {BodyPart::kSnout, 2, 6, 0, -2, 8.5f, 2, 18, 0, -5, 2.5f, Material::kFur},         // tip at the nose
    {BodyPart::kTailRoot, 5, -10, 0, -3, 4.5f, 6, 0, 0, 0, 3.2f, Material::kFur},
    {BodyPart::kLeg, 9, 0, 0, 0, 3.2f, 10, 0, 0, 0, 2.4f, Material::kFur},             // left upper arm
    {BodyPart::kLeg, 10, 0, 0, 0, 2.4f, 11, 0, 0, 0, 1.8f, Material::kFur},            // left forearm
    {BodyPart::kLeg, 11, 0, 0, 0, 1.8f, 12, 0, 0, 0, 1.4f, Material::kSkin},           // left forepaw
    {BodyPart::kLeg, 13, 0, 0, 0, 3.2f, 14, 0, 0, 0, 2.4f, Material::kFur},
    {BodyPart::kLeg, 14, 0, 0, 0, 2.4f, 15, 0, 0, 0, 1.8f, Material::kFur},
    {BodyPart::kLeg, 15, 0, 0, 0, 1.8f, 16, 0, 0, 0, 1.4f, Material::kSkin},
    {BodyPart::kLeg, 17, 0, 0, 0, 4.5f, 18, 0, 0, 0, 3.2f, Material::kFur},            // left thigh
    {BodyPart::kLeg, 18, 0, 0, 0, 3, 19, 0, 0, 0, 2, Material::kFur},                  // left shank
    {BodyPart::kLeg, 19, 0, 0, 0, 2, 20, 0, 0, 0, 1.6f, Material::kSkin},              // left hind foot
    {BodyPart::kLeg, 21, 0, 0, 0, 4.5f, 22, 0, 0, 0, 3.2f, Material::kFur},
    {BodyPart::kLeg, 22, 0, 0, 0, 3, 23, 0, 0, 0, 2, Material::kFur},
    {BodyPart::kLeg, 23, 0, 0, 0, 2, 24, 0, 0, 0, 1.6f, Material::kSkin},
    // The visible tail is drawn thicker than a real one (6 to 7 mm): at 0.7
    // pixels per mm a thinner tail would not survive the 3 x 3 opening of the
    // mouse extraction, and its joints would have no pixels to be found from.
    {BodyPart::kTail, 6, 0, 0, 0, kTailRadius[0], kTailBone1, 0, 0, 0, kTailRadius[1], Material::kSkin},
    {BodyPart::kTail, kTailBone1, 0, 0, 0, kTailRadius[1], 7, 0, 0, 0, kTailRadius[2], Material::kSkin},
    {BodyPart::kTail, 7, 0, 0, 0, kTailRadius[2], kTailBone3, 0, 0, 0, kTailRadius[3], Material::kSkin},
    {BodyPart::kTail, kTailBone3, 0, 0, 0, kTailRadius[3], 8, 0, 0, 0, kTailRadius[4], Material::kSkin},
};

// How a part stretches with the animal's build: along the body (its bone's X)
// and across it (the other two axes).
struct Stretch {
  float along, across;
};

Stretch StretchOf(BodyPart part, const BodyShape& b) {
  switch (part) {
    case BodyPart::kThorax: return {b.length, b.thorax};
    case BodyPart::kAbdomen: return {b.length, b.abdomen};
    case BodyPart::kBack1: return {b.length, 0.5f * (b.thorax + b.abdomen)};
    case BodyPart::kBack2: return {b.length, 0.5f * (b.abdomen + b.rump)};
    case BodyPart::kRump: case BodyPart::kHaunch: return {b.length, b.rump};
    case BodyPart::kNeck: return {b.length, 0.5f * (b.thorax + b.head)};
    case BodyPart::kSkull: case BodyPart::kEar: return {b.head, b.head};
    case BodyPart::kSnout: return {b.snout, b.head};
    case BodyPart::kTailRoot: return {b.length, b.rump};
    case BodyPart::kLeg: case BodyPart::kTail: return {1, 1};
  }
  return {1, 1};
}

Ogre::Vector3 Stretched(float x, float y, float z, const Stretch& st) {
  return Ogre::Vector3(x * st.along, y * st.across, z * st.across);
}

}  // namespace

void MouseModel::GetPrimitives(std::vector<Primitive>* out) const {
  out->clear();
  for (const EllipsoidDef& def : kEllipsoids) {
    const Stretch st = StretchOf(def.part, body_);
    const float fur = def.material == Material::kFur ? body_.fur : 0;
    Ogre::Vector3 position;
    Ogre::Quaternion orientation;
    BoneToWorld(def.bone, &position, &orientation);
    Ogre::Quaternion axes_q = orientation * Roll(def.roll) * Pitch(def.pitch);
    Ogre::Vector3 x_axis = axes_q * Ogre::Vector3::UNIT_X;
    Ogre::Vector3 y_axis = axes_q * Ogre::Vector3::UNIT_Y;
    Ogre::Vector3 z_axis = axes_q * Ogre::Vector3::UNIT_Z;
    Ellipsoid e;
    e.center = ToCv(PointToWorld(def.bone, Stretched(def.x, def.y, def.z, st)));
    e.axes = cv::Matx33d(x_axis.x, y_axis.x, z_axis.x, x_axis.y, y_axis.y, z_axis.y, x_axis.z, y_axis.z, z_axis.z);
    e.radii = cv::Vec3d(def.rx * st.along + fur, def.ry * st.across + fur, def.rz * st.across + fur) * scale_;
    out->push_back(Primitive::Make(e, def.material));
  }
  int tail_segment = 0;
  for (const CapsuleDef& def : kCapsules) {
    const Stretch st = StretchOf(def.part, body_);
    const float fur = def.material == Material::kFur && def.part != BodyPart::kLeg ? body_.fur : 0;
    TaperedCapsule c;
    c.a = ToCv(PointToWorld(def.bone_a, Stretched(def.ax, def.ay, def.az, st)));
    c.b = ToCv(PointToWorld(def.bone_b, Stretched(def.bx, def.by, def.bz, st)));
    c.ra = (def.ra * st.across + fur) * scale_;
    c.rb = (def.rb * st.across + fur) * scale_;
    if (def.part == BodyPart::kTailRoot && body_.tail != TailStyle::kVisible) {
      c.rb = std::max(1.0, static_cast<double>(body_.thin_tail_radius)) * scale_;  // the rump tapers into a thin tail
    }
    if (def.part == BodyPart::kTail) {
      const int segment = tail_segment++;
      if (body_.tail == TailStyle::kNone || (body_.tail == TailStyle::kThin && (body_.tail_gaps >> segment & 1))) {
        continue;
      }
      if (body_.tail == TailStyle::kThin) c.ra = c.rb = body_.thin_tail_radius * (1.0 - 0.1 * segment) * scale_;
    }
    if (cv::norm(c.a - c.b) <= std::abs(c.ra - c.rb)) c.rb = c.ra;  // a capsule needs its spheres apart
    out->push_back(Primitive::Make(c, def.material));
  }
}

Posture MouseModel::GetJoints() const { return Toolbox::GetJointPos(this, skeleton_); }

void MouseModel::GetLimbLengths(LimbLengths lengths) const {
  const int chains[3][4] = {{9, 10, 11, 12}, {17, 18, 19, 20}, {0, 1, 2, 25}};
  Posture joints = GetJoints();
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) lengths[r][k] = joints.joints[chains[r][k]].distance(joints.joints[chains[r][k + 1]]);
  }
}

}  // namespace synth

namespace Toolbox {

Posture GetJointPos(const synth::MouseModel* model, const Ogre::SkeletonInstance* skeleton) {
  const std::vector<int>& table = Config()->joint_to_ogre;
  CHECK_COND_MSG(table.size() == static_cast<size_t>(kJointNum), "joint_to_ogre has %zu entries (configuration not read?)",
                 table.size());
  Ogre::SceneNode* node = model->scene_node();
  Posture posture;
  for (int j = 0; j < kJointNum; ++j) {
    const unsigned short handle = static_cast<unsigned short>(table[j] & 0xFFFF);
    CHECK_COND_MSG(handle < skeleton->getNumBones(), "joint_to_ogre_%d = %d is not a bone of the %u-bone skeleton", j,
                   table[j], static_cast<unsigned>(skeleton->getNumBones()));
    const Ogre::Bone* bone = skeleton->getBone(handle);
    Ogre::Vector3 local = bone->_getDerivedPosition();
    if (j == kJointNum - 1) local += bone->_getDerivedOrientation() * Ogre::Vector3::UNIT_Y;
    posture.joints[j] = node->convertLocalToWorldPosition(local);
  }
  return posture;
}

}  // namespace Toolbox
