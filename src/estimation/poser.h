// Poser: the per-frame pose estimator. Every mouse pixel of a depth frame (the
// rest holds kBkgDepth) is back-projected to 3D, sent down every tree of the
// regression forest, and the leaf it reaches votes for all 26 joints; each of
// the 12 top-view joints is reduced to one position by mean-shift, and all
// positions are finally made relative to joint 0.
//
// A Poser is used from one thread at a time (it keeps per-frame scratch
// buffers); create one per worker thread. Nothing in the estimate path is
// global or shared.
#ifndef MOUSE_POSE_ESTIMATION_POSER_H_
#define MOUSE_POSE_ESTIMATION_POSER_H_

#include <memory>
#include <vector>

#include <OgrePrerequisites.h>
#include <OgreVector.h>
#include <opencv2/core.hpp>

#include "estimation/curl_model.h"
#include "estimation/end_classifier.h"
#include "estimation/height_model.h"
#include "estimation/end_split.h"
#include "estimation/flat_forest.h"
#include "localization/thin_parts.h"
#include "model/bin_test.h"
#include "model/mean_shift.h"
#include "model/reg_tree.h"
#include "model/vote.h"
#include "skeleton/mouse.h"

// What headless tools need beyond the drawn pose.
struct PoseEstimate {
  // Radius (mm) of the ball around an estimate whose votes count as support.
  static constexpr float kSupportRadius = 20.0f;

  // The 26 estimates in the training frame, absolute (before they are made
  // relative to joint 0). A joint without an estimate holds (0, 0, 0).
  Ogre::Vector3 joints[kJointNum];
  // The joint received at least one vote.
  bool has_votes[kJointNum];
  // Share of the joint's total vote weight whose voted position lies within
  // kSupportRadius of the estimate, in 0..1: near 1 when the votes agree on
  // the mode, near 0 when they scatter. 0 for joints that are not estimated
  // (no votes, or not a top-view joint).
  float support[kJointNum];
  // Number of votes the joint received (weights at least vote_weight_min).
  int vote_count[kJointNum];
  // Number of mouse pixels in the frame.
  int pixel_count;
};

class Poser {
 public:
  // Loads the tests and the forest named by the configuration.
  Poser();
  // Takes ownership of a forest and its tests (tools, tests, benchmarks). The
  // forest's split nodes must name TestA entries of tests.
  Poser(RegForest* forest_, std::vector<Test_*> tests_, float vote_weight_min_);
  ~Poser();
  Poser(const Poser&) = delete;
  Poser& operator=(const Poser&) = delete;

  // joints: 26 positions relative to joint 0; points: one per mouse pixel in
  // scan order, relative to joint 0.
  void Estimate(const cv::Mat& depth, std::vector<Ogre::Vector3>& joints, std::vector<Ogre::Vector3>& points);
  // The same estimate with the detail tools need (absolute joint positions).
  // thin_parts (may be null): what the extraction's opening cut off this
  // mouse (localization/thin_parts.h); only the tail's search looks at it.
  // floor_depth_mm: the floor's depth under the mouse (EndSplit::FloorDepthUnder),
  // 0 when unknown; with it and an end classifier, the end split takes the
  // head end from the classifier.
  void EstimateDetailed(const cv::Mat& depth, PoseEstimate* out, const ThinParts* thin_parts = nullptr,
                        float floor_depth_mm = 0);

  // With split_ends, EstimateDetailed keeps the head joints at one end of the
  // body and the rump joints at the other (see estimation/end_split.h), and
  // puts the tail's joints on a tail the frame shows (estimation/tail_follow.h);
  // off by default, and Estimate (the live program's) never does it.
  void set_split_ends(bool split_ends) { split_ends_ = split_ends; }
  // With settle_joints, EstimateDetailed finishes each joint's search where
  // it stopped, at the smallest window (model/mean_shift_settle.h); off by
  // default, and Estimate never does it.
  void set_settle_joints(bool settle_joints) { settle_joints_ = settle_joints; }
  // The end classifier the end split asks (estimation/end_classifier.h),
  // the curl model that then places a head curled round to the flank
  // (estimation/curl_model.h), and the height model that gives the joints
  // their heights above the floor (estimation/height_model.h). Without the
  // classifier the split keeps to its rules; without the curl model a curled
  // head keeps the forest's joints; without the height model the joints keep
  // the forest's heights. The live program, which never splits, loads none.
  // LoadBodyModels: the configured forest's own, each when its file exists
  // (one that does not read stops with a message naming it).
  void LoadBodyModels();
  // Null: none.
  void set_end_classifier(std::unique_ptr<EndSplit::EndClassifier> classifier) {
    end_classifier_ = std::move(classifier);
  }
  void set_height_model(std::unique_ptr<JointHeight::HeightModel> model) { height_model_ = std::move(model); }
  void set_curl_model(std::unique_ptr<CurledHead::CurlModel> model) { curl_model_ = std::move(model); }

  // The plain stages of the estimate (the Patch path), kept as the reference
  // of the fast path that Estimate runs (both give bit-identical results);
  // part of the system's interface even where the product does not call them.
  void ProcessPatch(const cv::Mat& depth, std::vector<Ogre::Vector3>& joints, std::vector<Ogre::Vector3>& points);
  void ProcessPosInForest(const MatPatch& pixel, const Ogre::Vector3& pos, std::vector<VoteVec>& votes);
  void LocalizePose(std::vector<Ogre::Vector3>& joints, std::vector<Ogre::Vector3>& points);

  // Pixel (u, v, d) -> training frame.
  Ogre::Vector3 ConvertCamToWorldPos(int u, int v, int d);
  // Writes value at every listed pixel of a 16-bit image.
  static void SetContourPixels(cv::Mat& image, const std::vector<cv::Point>& pixels, unsigned short value);

  RegForest* forest;
  std::vector<Test_*> tests;
  cv::Mat intrinsics;

 private:
  // One top-view joint's votes of a frame as coordinate arrays, in list
  // order (weights only for the detailed estimate); sized for the largest
  // frame so far.
  struct JointVotes {
    std::vector<float> x, y, z, weight;
  };

  // Collects the votes of the top-view joints (and the pixel positions) into
  // the scratch buffers, then reduces each joint by mean-shift. Fills the
  // absolute training-frame joints (26) and the points.
  void EstimateFast(const cv::Mat& depth, std::vector<Ogre::Vector3>& joints,
                    std::vector<Ogre::Vector3>& points, PoseEstimate* detail, const ThinParts* thin_parts = nullptr,
                    float floor_depth_mm = 0);
  // The steps of EstimateFast. The mouse pixels in scan order: their
  // training-frame positions into *points, their rows and columns into
  // pixel_rows and pixel_cols.
  void CollectMousePixels(const cv::Mat& depth, std::vector<Ogre::Vector3>* points);
  // Every tree's votes for every pixel into top_votes (vote_counts[k] per
  // top-view joint). With vote_count (the detailed estimate), also the
  // weights and the number of votes of each of the 26 joints.
  void CastVotes(const cv::Mat& depth, const std::vector<Ogre::Vector3>& points, int* vote_count,
                 size_t* vote_counts);
  // Each top-view joint with votes: the mean-shift mode of its votes,
  // starting from the first vote.
  // With settle, each search is settled (set_settle_joints).
  void SearchJoints(const size_t* vote_counts, bool settle, std::vector<Ogre::Vector3>& joints) const;
  // SearchJoints with each end joint's search kept to its end of the body.
  // Returns the head's sense along *axis (0: not split).
  int SearchJointsSplit(const size_t* vote_counts, const std::vector<Ogre::Vector3>& points, float floor_depth_mm,
                        bool settle, std::vector<Ogre::Vector3>& joints, EndSplit::BodyAxis* axis);
  // The mean-shift mode of a joint's votes, starting from the first; settled
  // at the smallest window with settle.
  static Ogre::Vector3 SearchMode(const PositionArrays& votes, bool settle);
  // Copies into end_votes the first `count` votes that lie on the end at
  // `sense` along the axis; returns how many.
  size_t KeepVotesOnEnd(const EndSplit::BodyAxis& axis, int sense, const JointVotes& votes, size_t count);
  // With a visible tail (tail_follow.h), its mid and tip onto it, searched
  // among the mouse points and the thin parts' (may be null); without one,
  // towards the body's curve continued. True when the frame shows the tail.
  bool FollowTail(const EndSplit::BodyAxis& axis, int head_sense, const size_t* vote_counts,
                  const std::vector<Ogre::Vector3>& points, const ThinParts* thin_parts,
                  std::vector<Ogre::Vector3>& joints, PoseEstimate* detail) const;
  // With a curl model and the floor known, a curled head's joints on the
  // floor from it (their support stays that of their searches).
  void PlaceCurledHead(const JointHeight::BodyView& body, std::vector<Ogre::Vector3>& joints,
                       PoseEstimate* detail) const;
  // With a height model and the floor known, the joints' heights from it
  // (their support stays that of their searches).
  void PlaceHeights(const JointHeight::BodyView& body, bool tail_visible, std::vector<Ogre::Vector3>& joints,
                    PoseEstimate* detail) const;
  // The training-frame position of every pixel.
  void AppendPixels(const ThinParts& pixels, std::vector<Ogre::Vector3>* points) const;
  // The detailed estimate's counts and support shares.
  void FillDetail(size_t pixel_count, const std::vector<Ogre::Vector3>& joints, const int* vote_count,
                  const size_t* vote_counts, PoseEstimate* detail) const;

  float vote_weight_min;
  bool split_ends_ = false;
  bool settle_joints_ = false;
  std::unique_ptr<EndSplit::EndClassifier> end_classifier_;
  std::unique_ptr<JointHeight::HeightModel> height_model_;
  std::unique_ptr<CurledHead::CurlModel> curl_model_;
  FlatForest flat;
  // Per-frame scratch, kept to reuse its capacity.
  JointVotes top_votes[kTopJointNum];
  JointVotes end_votes;  // one end joint's votes on its end (split_ends)
  std::vector<int> pixel_rows, pixel_cols;
};

#endif  // MOUSE_POSE_ESTIMATION_POSER_H_
