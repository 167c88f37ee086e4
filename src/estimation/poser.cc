/*
 * Turns a depth frame into joint positions: each mouse pixel descends the trees, the leaves it
 * reaches vote for joint positions, and a mean shift finds where a joint's votes gather. Pixels
 * must be collected before votes are cast, and votes cast before joints are searched, since the
 * steps hand over through member buffers (pixel_rows, pixel_cols, top_votes, end_votes) that the
 * next frame overwrites. One Poser therefore works on one frame at a time. The detailed estimate
 * goes on to tell head from rump, measure support and correct the tail, the heights and a curled
 * head.
 */
#include "estimation/poser.h"

#include <emmintrin.h>

#include <algorithm>
#include <cassert>
#include <filesystem>
#include <system_error>

#include "estimation/end_split.h"
#include "estimation/frames.h"
#include "estimation/tail_follow.h"
#include "estimation/vote_writer.h"
#include "model/depth_image.h"
#include "model/mean_shift.h"
#include "model/mean_shift_settle.h"
#include "util/check.h"
#include "util/config.h"

namespace {

constexpr float kBandwidthSq = 40000.0f;  // squared window radius of the joint search
constexpr int kMoves = 100;               // moves allowed per window

// The first column from c on whose depth is not kBkgDepth, or cols.
int NextMousePixel(const uint16_t* row, int c, int cols) {
  const __m128i background = _mm_set1_epi16(static_cast<int16_t>(kBkgDepth));
  for (; c + 8 <= cols; c += 8) {
    const __m128i depths = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c));
    // Each pixel gives two mask bits, so 0xFFFF means eight background pixels. If only the fourth
    // pixel is mouse, same is 0xFF3F, the lowest zero bit is 6, and 6 / 2 gives column c + 3.
    const int same = _mm_movemask_epi8(_mm_cmpeq_epi16(depths, background));
    if (same != 0xFFFF) return c + __builtin_ctz(~same & 0xFFFF) / 2;
  }
  // The last columns, fewer than eight, go one by one, so that no load reads past the row's end.
  for (; c < cols; ++c) {
    if (row[c] != kBkgDepth) return c;
  }
  return cols;
}

}  // namespace

// The forest sees the loaded tests through known_tests only while it is read. vote_weight_min has
// to be set before flat is built, because Build takes it.
Poser::Poser() : forest(new RegForest()) {
  TreeData::LoadTest(tests);
  forest->known_tests = &tests;
  forest->Read2(TreeType::Regular, Config()->test_sub_num, Config()->tree_num);
  forest->known_tests = nullptr;
  // The Mat wraps kIntrinsicMat without copying it, so intrinsics must not be written to.
  intrinsics = cv::Mat(3, 3, CV_64FC1, const_cast<double*>(kIntrinsicMat));
  vote_weight_min = Config()->vote_weight_min;
  flat.Build(*forest, tests, vote_weight_min);
}

// A model whose file does not exist becomes null, and the estimate then skips its step or, for the
// end classifier, falls back on the votes. The error_code overload keeps a failed look at the path
// from throwing, so that it too counts as no file.
void Poser::LoadBodyModels() {
  std::error_code ec;
  const std::string& classifier = Config()->end_classifier_fpath;
  end_classifier_ =
      std::filesystem::is_regular_file(classifier, ec) ? EndSplit::EndClassifier::Load(classifier) : nullptr;
  const std::string& heights = Config()->height_model_fpath;
  height_model_ = std::filesystem::is_regular_file(heights, ec) ? JointHeight::HeightModel::Load(heights) : nullptr;
  const std::string& curl = Config()->curl_model_fpath;
  curl_model_ = std::filesystem::is_regular_file(curl, ec) ? CurledHead::CurlModel::Load(curl) : nullptr;
}

// Takes ownership of forest_ and of the tests: the destructor deletes them, so the caller must
// not.
Poser::Poser(RegForest* forest_, std::vector<Test_*> tests_, float vote_weight_min_)
    : forest(forest_), tests(std::move(tests_)), vote_weight_min(vote_weight_min_) {
  intrinsics = cv::Mat(3, 3, CV_64FC1, const_cast<double*>(kIntrinsicMat));
  flat.Build(*forest, tests, vote_weight_min);
}

Poser::~Poser() {
  delete forest;
  for (Test_* test : tests) delete test;
}

// The plain estimate: no split ends, no settling and no body models. Joints and points come back
// relative to joint 0, unlike those of EstimateDetailed, which stay in the training frame.
void Poser::Estimate(const cv::Mat& depth, std::vector<Ogre::Vector3>& joints, std::vector<Ogre::Vector3>& points) {
  EstimateFast(depth, joints, points, nullptr);
  LocalizePose(joints, points);
}

void Poser::EstimateDetailed(const cv::Mat& depth, PoseEstimate* out, const ThinParts* thin_parts,
                             float floor_depth_mm) {
  std::vector<Ogre::Vector3> joints;
  std::vector<Ogre::Vector3> points;
  EstimateFast(depth, joints, points, out, thin_parts, floor_depth_mm);
}

void Poser::EstimateFast(const cv::Mat& depth, std::vector<Ogre::Vector3>& joints,
                         std::vector<Ogre::Vector3>& points, PoseEstimate* detail, const ThinParts* thin_parts,
                         float floor_depth_mm) {
  // The rows are read through uint16_t pointers, which would misread any other pixel type.
  CHECK_COND_MSG(depth.type() == CV_16UC1, "the depth frame must be 16-bit single-channel, not type %d",
                 depth.type());
  // A joint without votes is not searched and stays at ZERO.
  joints.assign(kJointNum, Ogre::Vector3::ZERO);
  CollectMousePixels(depth, &points);
  int vote_count[kJointNum] = {0};
  // Two counts with different indices: vote_count goes by joint number and is filled for the
  // detailed estimate alone, vote_counts goes by top-view index k and gives the length of
  // top_votes[k].
  size_t vote_counts[kTopJointNum] = {0};
  CastVotes(depth, points, detail != nullptr ? vote_count : nullptr, vote_counts);
  const bool settle = detail != nullptr && settle_joints_;
  EndSplit::BodyAxis axis;
  int head_sense = 0;
  if (detail != nullptr && split_ends_) {
    head_sense = SearchJointsSplit(vote_counts, points, floor_depth_mm, settle, joints, &axis);
  } else {
    SearchJoints(vote_counts, settle, joints);
  }
  if (detail == nullptr) return;
  FillDetail(points.size(), joints, vote_count, vote_counts, detail);
  // Without a known head end there is no telling where the tail or the nose should lie, so the
  // searched joints stand.
  if (head_sense == 0) return;
  const bool tail_visible = FollowTail(axis, head_sense, vote_counts, points, thin_parts, joints, detail);
  // The tail comes before the heights, because the height model must know whether the tail is
  // visible. A floor depth of 0 or less means that the floor is not known.
  if (floor_depth_mm <= 0) return;
  // The tail was placed from the forest's nose, as it was fitted; a curled
  // head's joints then take the curl model's places and heights.
  const JointHeight::BodyView body{&axis, &points, floor_depth_mm, head_sense};
  if (height_model_ != nullptr) PlaceHeights(body, tail_visible, joints, detail);
  if (curl_model_ != nullptr) PlaceCurledHead(body, joints, detail);
}

void Poser::PlaceCurledHead(const JointHeight::BodyView& body, std::vector<Ogre::Vector3>& joints,
                            PoseEstimate* detail) const {
  if (!curl_model_->Place(body, joints.data())) return;
  for (int j : CurledHead::kPlaced) {
    // A joint without votes may get a place in joints, but detail keeps the ZERO that FillDetail
    // gave it. The support also stays that of the search.
    if (detail->has_votes[j]) detail->joints[j] = joints[j];
  }
}

void Poser::PlaceHeights(const JointHeight::BodyView& body, bool tail_visible, std::vector<Ogre::Vector3>& joints,
                         PoseEstimate* detail) const {
  height_model_->Place(body, tail_visible, joints.data());
  for (int j : JointHeight::kPlaced) {
    if (detail->has_votes[j]) detail->joints[j] = joints[j];
  }
}

// After the support is measured: a tail joint put on the tail keeps the
// support of its search (its votes fall short of the tail, see tail_follow.h).
bool Poser::FollowTail(const EndSplit::BodyAxis& axis, int head_sense, const size_t* vote_counts,
                       const std::vector<Ogre::Vector3>& points, const ThinParts* thin_parts,
                       std::vector<Ogre::Vector3>& joints, PoseEstimate* detail) const {
  // Top-view indices 0..8 are the joints' own numbers.
  if (vote_counts[kTailBaseJoint] == 0 || vote_counts[kTailMidJoint] == 0 || vote_counts[kTailTipJoint] == 0) {
    // A tail joint without votes still lies at ZERO, which is no place to follow a tail from. The
    // tail then counts as not visible.
    return false;
  }
  std::vector<Ogre::Vector3> thin_points;
  if (thin_parts != nullptr) AppendPixels(*thin_parts, &thin_points);
  // The tail leaves the body at the end away from the head, hence the minus sign. PlaceUnseenTail
  // below runs only if no visible tail was followed.
  const bool visible = TailFollow::FollowVisibleTail(axis, -head_sense, points, thin_points, joints.data());
  if (visible || TailFollow::PlaceUnseenTail(joints.data())) {
    for (int j : {kTailMidJoint, kTailTipJoint}) detail->joints[j] = joints[j];
  }
  return visible;
}

// Adds to points without clearing them.
void Poser::AppendPixels(const ThinParts& pixels, std::vector<Ogre::Vector3>* points) const {
  const Toolbox::PixelConverter converter(intrinsics);
  for (const DepthPixel& p : pixels) points->push_back(converter.ToTraining(p.col, p.row, p.depth));
}

// Fills three parallel arrays: points[i], pixel_rows[i] and pixel_cols[i] belong to the same
// pixel, which CastVotes relies on.
void Poser::CollectMousePixels(const cv::Mat& depth, std::vector<Ogre::Vector3>* points) {
  const Toolbox::PixelConverter converter(intrinsics);
  points->clear();
  pixel_rows.clear();
  pixel_cols.clear();
  for (int r = 0; r < depth.rows; ++r) {
    const uint16_t* row = depth.ptr<uint16_t>(r);
    for (int c = 0; c < depth.cols; ++c) {
      // Runs of background pass eight pixels at a time.
      c = NextMousePixel(row, c, depth.cols);
      if (c == depth.cols) break;
      points->push_back(converter.ToTraining(c, r, row[c]));
      pixel_rows.push_back(r);
      pixel_cols.push_back(c);
    }
  }
}

void Poser::CastVotes(const cv::Mat& depth, const std::vector<Ogre::Vector3>& points, int* vote_count,
                      size_t* vote_counts) {
  const size_t trees = flat.tree_count();
  const bool keep_weights = vote_count != nullptr;
  // Room for a vote of every tree for every pixel, and the writer's padding.
  const size_t most_votes = points.size() * trees + VoteWriter::kPad;
  float* vote_x[kTopJointNum];
  float* vote_y[kTopJointNum];
  float* vote_z[kTopJointNum];
  float* vote_weight[kTopJointNum];
  for (int k = 0; k < kTopJointNum; ++k) {
    JointVotes& votes = top_votes[k];
    for (std::vector<float>* v : {&votes.x, &votes.y, &votes.z}) {
      // The buffers grow but do not shrink, so their size says nothing about this frame: the valid
      // votes are the first vote_counts[k]. With 3000 pixels and 3 trees, each joint needs 9000
      // places and the padding.
      if (v->size() < most_votes) v->resize(most_votes);
    }
    if (keep_weights && votes.weight.size() < most_votes) votes.weight.resize(most_votes);
    // Taken after the resizing, which may move the data.
    vote_x[k] = votes.x.data();
    vote_y[k] = votes.y.data();
    vote_z[k] = votes.z.data();
    vote_weight[k] = votes.weight.data();
  }

  // Votes in pixel order, then tree order; a few pixels' descents at a time.
  // The detailed estimate also keeps each vote's weight.
  VoteWriter writer(vote_x, vote_y, vote_z, keep_weights ? vote_weight : nullptr, vote_counts, true);
  // As many whole pixels as fit into one interleaved descent: with room for 16 and 3 trees, 5
  // pixels make 15 descents. With more trees than room the batch is one pixel, and each tree is
  // descended singly below.
  const size_t batch = std::max<size_t>(1, FlatForest::kMaxInterleaved / std::max<size_t>(trees, 1));
  const FlatForest::Leaf* leaves[FlatForest::kMaxInterleaved];
  for (size_t first = 0; first < points.size(); first += batch) {
    const size_t count = std::min(batch, points.size() - first);
    if (trees <= FlatForest::kMaxInterleaved) {
      flat.DescendMany(depth, &pixel_rows[first], &pixel_cols[first], count, leaves);
    }
    for (size_t i = 0; i < count; ++i) {
      const Ogre::Vector3& pos = points[first + i];
      for (size_t t = 0; t < trees; ++t) {
        // The leaves lie pixel by pixel: with 3 trees, pixel 2 and tree 1 are at 2 * 3 + 1 = 7.
        const FlatForest::Leaf& leaf = trees <= FlatForest::kMaxInterleaved
                                           ? *leaves[i * trees + t]
                                           : flat.Descend(t, depth, pixel_rows[first + i], pixel_cols[first + i]);
        if (keep_weights) {
          // Each round counts the lowest set bit and clears it: a mask of binary 10010 adds one
          // vote to joint 1 and one to joint 4.
          for (uint32_t mask = leaf.joint_mask; mask != 0; mask &= mask - 1) ++vote_count[__builtin_ctz(mask)];
        }
        writer.Add(pos.x, pos.y, pos.z, leaf);
      }
    }
  }
  writer.Flush();
}

void Poser::SearchJoints(const size_t* vote_counts, bool settle, std::vector<Ogre::Vector3>& joints) const {
  const int* top_joints = GetTopJoints();
  for (int k = 0; k < kTopJointNum; ++k) {
    if (vote_counts[k] == 0) continue;
    const JointVotes& votes = top_votes[k];
    // Votes are stored by top-view index, results by joint number; top_joints translates.
    joints[top_joints[k]] = SearchMode({votes.x.data(), votes.y.data(), votes.z.data(), vote_counts[k]}, settle);
  }
}

// Needs at least one vote, as the search starts from the first. The callers skip joints that have
// none.
Ogre::Vector3 Poser::SearchMode(const PositionArrays& votes, bool settle) {
  Ogre::Vector3 est(votes.x[0], votes.y[0], votes.z[0]);
  SimpleMeanshift::Do(kBandwidthSq, votes, est, kMoves);
  if (settle) MeanshiftSettle::Settle(votes, &est);
  return est;
}

// Searches each joint on the votes of its own end of the body, so that votes at the wrong end
// cannot draw it there. Returns the sense of the axis at which the head lies, or 0 if undecided,
// in which case joints keep all their votes. The axis goes back through body_axis for the later
// steps.
int Poser::SearchJointsSplit(const size_t* vote_counts, const std::vector<Ogre::Vector3>& points,
                             float floor_depth_mm, bool settle, std::vector<Ogre::Vector3>& joints,
                             EndSplit::BodyAxis* body_axis) {
  *body_axis = EndSplit::FindBodyAxis(points);
  const EndSplit::BodyAxis& axis = *body_axis;
  int head_sense = 0;
  // The classifier measures heights and so needs the floor. Where it can run, its answer stands,
  // even a 0; otherwise the votes' floor positions decide.
  if (axis.valid && end_classifier_ != nullptr && floor_depth_mm > 0) {
    head_sense = end_classifier_->HeadSense(axis, points, floor_depth_mm);
  } else if (axis.valid) {
    EndSplit::JointVoteView views[kTopJointNum];
    for (int k = 0; k < kTopJointNum; ++k) {
      views[k] = EndSplit::JointVoteView{top_votes[k].x.data(), top_votes[k].z.data(), vote_counts[k]};
    }
    head_sense = EndSplit::HeadSense(axis, views);
  }
  const int* top_joints = GetTopJoints();
  // The joints between the ends (spine_mid) keep all their votes and are
  // searched first: the ends are cut apart at spine_mid's estimate.
  EndSplit::BodyAxis cut = axis;
  for (int k = 0; k < kTopJointNum; ++k) {
    if (vote_counts[k] == 0 || EndSplit::EndOf(k) != EndSplit::End::kNone) continue;
    const JointVotes& votes = top_votes[k];
    const Ogre::Vector3 centre = SearchMode({votes.x.data(), votes.y.data(), votes.z.data(), vote_counts[k]}, settle);
    joints[top_joints[k]] = centre;
    // If spine_mid has no votes, the cut stays at the axis's own centre.
    if (top_joints[k] == kSpineMidJoint) cut = EndSplit::CentredOn(axis, centre.x, centre.z);
  }
  for (int k = 0; k < kTopJointNum; ++k) {
    const EndSplit::End end = EndSplit::EndOf(k);
    if (vote_counts[k] == 0 || end == EndSplit::End::kNone) continue;
    const JointVotes& votes = top_votes[k];
    PositionArrays searched{votes.x.data(), votes.y.data(), votes.z.data(), vote_counts[k]};
    if (head_sense != 0) {
      const int sense = end == EndSplit::End::kHead ? head_sense : -head_sense;
      // The kept votes live in end_votes, which the next joint overwrites, so this joint's search
      // has to finish within the same round.
      const size_t kept = KeepVotesOnEnd(cut, sense, votes, vote_counts[k]);
      // Too few votes on its end: the joint keeps all of them.
      if (kept >= EndSplit::kFewestVotes) searched = {end_votes.x.data(), end_votes.y.data(), end_votes.z.data(), kept};
    }
    joints[top_joints[k]] = SearchMode(searched, settle);
  }
  return head_sense;
}

// Copies the votes on one end into end_votes and returns their number. Weights are left out, since
// the search takes positions alone.
size_t Poser::KeepVotesOnEnd(const EndSplit::BodyAxis& axis, int sense, const JointVotes& votes, size_t count) {
  end_votes.x.clear();
  end_votes.y.clear();
  end_votes.z.clear();
  for (size_t i = 0; i < count; ++i) {
    if (!EndSplit::OnEnd(axis, sense, votes.x[i], votes.z[i])) continue;
    end_votes.x.push_back(votes.x[i]);
    end_votes.y.push_back(votes.y[i]);
    end_votes.z.push_back(votes.z[i]);
  }
  return end_votes.x.size();
}

// Needs the weights that CastVotes keeps only when given vote_count. Support is the share of a
// joint's vote weight within kSupportRadius of its estimate: with weights 0.5, 0.3 and 0.2 and the
// first two near, it is 0.8. It counts votes on both ends, even where the search used one.
void Poser::FillDetail(size_t pixel_count, const std::vector<Ogre::Vector3>& joints, const int* vote_count,
                       const size_t* vote_counts, PoseEstimate* detail) const {
  detail->pixel_count = static_cast<int>(pixel_count);
  for (int j = 0; j < kJointNum; ++j) {
    detail->joints[j] = joints[j];
    detail->vote_count[j] = vote_count[j];
    detail->has_votes[j] = vote_count[j] > 0;
    detail->support[j] = 0.0f;
  }
  const int* top_joints = GetTopJoints();
  const float radius_sq = PoseEstimate::kSupportRadius * PoseEstimate::kSupportRadius;
  for (int k = 0; k < kTopJointNum; ++k) {
    if (vote_counts[k] == 0) continue;
    const JointVotes& votes = top_votes[k];
    const Ogre::Vector3 est = joints[top_joints[k]];
    double near = 0.0, total = 0.0;
    for (size_t i = 0; i < vote_counts[k]; ++i) {
      const double w = votes.weight[i];
      total += w;
      if (Ogre::Vector3(votes.x[i], votes.y[i], votes.z[i]).squaredDistance(est) <= radius_sq) near += w;
    }
    detail->support[top_joints[k]] = total > 0.0 ? static_cast<float>(near / total) : 0.0f;
  }
}

// The same kind of estimate by a plainer way: it walks the trees node by node and keeps the votes
// in local vectors, leaving top_votes untouched. The joints stay in the training frame, and there
// is no splitting or settling.
void Poser::ProcessPatch(const cv::Mat& depth, std::vector<Ogre::Vector3>& joints,
                         std::vector<Ogre::Vector3>& points) {
  std::vector<VoteVec> votes(kJointNum);
  joints.clear();
  points.clear();
  const Toolbox::PixelConverter converter(intrinsics);
  for (int r = 0; r < depth.rows; ++r) {
    for (int c = 0; c < depth.cols; ++c) {
      const unsigned short d = depth.at<unsigned short>(r, c);
      if (d == kBkgDepth) continue;
      const Ogre::Vector3 pos = converter.ToTraining(c, r, d);
      ProcessPosInForest(MatPatch{&depth, r, c}, pos, votes);
      points.push_back(pos);
    }
  }
  joints.assign(kJointNum, Ogre::Vector3::ZERO);
  const int* top_joints = GetTopJoints();
  for (int k = 0; k < kTopJointNum; ++k) {
    const int j = top_joints[k];
    // Votes were gathered for all joints, but only the top-view ones are searched; the others stay
    // at ZERO.
    if (votes[j].empty()) continue;
    std::vector<Ogre::Vector3> positions;
    positions.reserve(votes[j].size());
    for (const Vote& vote : votes[j]) positions.push_back(vote.position);
    Ogre::Vector3 est = positions[0];
    SimpleMeanshift::Do(kBandwidthSq, positions, est, kMoves);
    joints[j] = est;
  }
}

// A node with children is a Node holding a test, and one without is a LeafOJR; the casts rest on
// that. A test result of 1 leads left, anything else right.
void Poser::ProcessPosInForest(const MatPatch& pixel, const Ogre::Vector3& pos, std::vector<VoteVec>& votes) {
  for (const Tree* tree : forest->trees) {
    const Node_* node = tree->root;
    while (node->HasChildren()) {
      const Node* split = static_cast<const Node*>(node);
      node = tests[split->test_idx]->testReg(pixel) == 1 ? node->left : node->right;
    }
    const LeafOJR* leaf = static_cast<const LeafOJR*>(node);
    for (int j = 0; j < kJointNum; ++j) {
      const Vote& vote = leaf->votes[j];
      // A weight equal to the minimum still votes. The leaf stores an offset from the pixel: a
      // pixel at (10, -700, 5) with offset (3, -12, 0) votes for (13, -712, 5).
      if (vote.weight < vote_weight_min) continue;
      votes.at(j).push_back(Vote{pos + vote.position, vote.weight});
    }
  }
}

void Poser::LocalizePose(std::vector<Ogre::Vector3>& joints, std::vector<Ogre::Vector3>& points) {
  assert(joints.size() == static_cast<size_t>(kJointNum));
  // A copy, not a reference: the first round sets joints[0] to zero, and a reference would then
  // subtract nothing from the rest.
  const Ogre::Vector3 ref = joints[0];
  for (Ogre::Vector3& joint : joints) joint -= ref;
  for (Ogre::Vector3& point : points) point -= ref;
}

// u is the column and v the row.
Ogre::Vector3 Poser::ConvertCamToWorldPos(int u, int v, int d) {
  return Toolbox::PixelConverter(intrinsics).ToTraining(u, v, d);
}

// Pixels must lie inside a 16-bit image. at takes the row first, hence y before x.
void Poser::SetContourPixels(cv::Mat& image, const std::vector<cv::Point>& pixels, unsigned short value) {
  for (const cv::Point& p : pixels) image.at<unsigned short>(p.y, p.x) = value;
}
