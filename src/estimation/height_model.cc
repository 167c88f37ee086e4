/*
 * Predicts joint heights above the floor with one linear model per placed joint, from measures of
 * the body as seen from above. MeasureBody turns points and joints into shares of the body's
 * length, and Features expands them into the terms that Fit solves for and Height weighs. Place
 * runs the prediction on a frame and writes the results back as training-frame y. Fitting and
 * prediction share both steps, so a change to either one makes saved weights unfit for use.
 */
#include "estimation/height_model.h"

#include <algorithm>
#include <cmath>

#include "estimation/model_file.h"
#include "util/check.h"

namespace JointHeight {

namespace {

// Ridge weight per example: keeps the fit stable where two measures say the
// same (elongation, a tenth without points) at no cost to its accuracy.
constexpr double kRidgePerExample = 1e-4;

// The median height of the mouse points within kSurfaceRadiusMm of (x, z); -1 without any.
float SurfaceOver(const BodyView& view, float x, float z) {
  std::vector<float> heights;
  const float radius_sq = kSurfaceRadiusMm * kSurfaceRadiusMm;
  for (const Ogre::Vector3& p : *view.points) {
    const float dx = p.x - x, dz = p.z - z;
    // Training y is minus the depth, so adding the floor's depth gives height: a floor at 800 and
    // y = -770 give 30 mm.
    if (dx * dx + dz * dz < radius_sq) heights.push_back(view.floor_depth_mm + p.y);
  }
  if (heights.empty()) return -1;
  // With an even number of heights this takes the upper middle one: of four, the third smallest.
  const auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
  std::nth_element(heights.begin(), middle, heights.end());
  return *middle;
}

// The order of the terms is the column order of the weights, and their number must equal
// kFeatureNum, the size of out.
void Features(const HeightExample& body, int slot, double out[kFeatureNum]) {
  int i = 0;
  out[i++] = 1;
  for (float measure : body.body) out[i++] = measure;
  // A missing surface (-1) enters as 0, and the flag below tells it from a surface that really
  // lies at floor level.
  const double along = body.along[slot], surface = std::max(body.surface[slot], 0.0f);
  out[i++] = along;
  out[i++] = surface;
  out[i++] = body.surface[slot] >= 0 ? 1 : 0;
  // A rearing body's raised head end, or a low one, moves what lies under it.
  const double head_end = body.body[EndSplit::kEndBins - 1], rump_end = body.body[0];
  out[i++] = surface * head_end;
  out[i++] = along * head_end;
  out[i++] = surface * rump_end;
  out[i++] = along * rump_end;
}

}  // namespace

HeightExample MeasureBody(const BodyView& view, const Ogre::Vector3 joints[kJointNum]) {
  HeightExample body;
  const EndSplit::BodyAxis& axis = *view.axis;
  EndSplit::EndFeatures(axis, *view.points, view.floor_depth_mm, view.head_sense, body.body);
  const float length = std::max(axis.length, 1.0f);
  for (int slot = 0; slot < kPlacedNum; ++slot) {
    const Ogre::Vector3& joint = joints[kPlaced[slot]];
    // Multiplying by head_sense makes positive values point towards the head, whichever way the
    // axis happens to run.
    body.along[slot] = static_cast<float>(view.head_sense) * EndSplit::Along(axis, joint.x, joint.z) / length;
    const float surface = SurfaceOver(view, joint.x, joint.z);
    body.surface[slot] = surface < 0 ? -1.0f : surface / length;
    // This is the target Fit learns. Features never reads it, so a joint's old height cannot leak
    // into its prediction.
    body.height[slot] = (view.floor_depth_mm + joint.y) / length;
  }
  return body;
}

std::unique_ptr<HeightModel> HeightModel::Fit(const std::vector<HeightExample>& examples) {
  if (examples.size() < kExamplesMin) return nullptr;
  const size_t kept = std::min(examples.size(), kExamplesMax);
  cv::Mat weights(kPlacedNum, kFeatureNum, CV_64F);
  for (int slot = 0; slot < kPlacedNum; ++slot) {
    // The normal equations, summed example by example in their order.
    cv::Mat normal = cv::Mat::zeros(kFeatureNum, kFeatureNum, CV_64F), rhs = cv::Mat::zeros(kFeatureNum, 1, CV_64F);
    double f[kFeatureNum];
    for (size_t k = 0; k < kept; ++k) {
      // Spreads the kept examples evenly over the whole set instead of taking the first ones: 4
      // kept of 10 are numbers 0, 2, 5 and 7.
      const HeightExample& body = examples[k * examples.size() / kept];
      Features(body, slot, f);
      for (int a = 0; a < kFeatureNum; ++a) {
        double* row = normal.ptr<double>(a);
        for (int b = 0; b < kFeatureNum; ++b) row[b] += f[a] * f[b];
        rhs.at<double>(a) += f[a] * body.height[slot];
      }
    }
    // Starts at 1 so that the constant term is not pulled towards zero. Scaling by the number kept
    // holds the ridge's strength steady as the sums grow.
    for (int a = 1; a < kFeatureNum; ++a) normal.at<double>(a, a) += kRidgePerExample * static_cast<double>(kept);
    cv::Mat w;
    // Cholesky reports failure when the matrix is not numerically positive definite; SVD then
    // still yields a least-squares solution.
    if (!cv::solve(normal, rhs, w, cv::DECOMP_CHOLESKY)) cv::solve(normal, rhs, w, cv::DECOMP_SVD);
    for (int a = 0; a < kFeatureNum; ++a) weights.at<double>(slot, a) = w.at<double>(a);
  }
  return std::unique_ptr<HeightModel>(new HeightModel(weights));
}

std::unique_ptr<HeightModel> HeightModel::Load(const std::string& path) {
  const cv::Mat weights = ModelFile::Load(path, "height model", {"weights"})[0];
  // Height reads rows through a raw double pointer, so shape and type must be settled before a
  // model exists.
  CHECK_COND_MSG(weights.rows == kPlacedNum && weights.cols == kFeatureNum && weights.type() == CV_64F &&
                     cv::checkRange(weights),
                 "the height model %s does not hold %d x %d finite weights", path.c_str(), kPlacedNum, kFeatureNum);
  return std::unique_ptr<HeightModel>(new HeightModel(weights));
}

void HeightModel::Save(const std::string& path) const { ModelFile::Save(path, "height model", {{"weights", weights_}}); }

float HeightModel::Height(const HeightExample& measured, int slot, float body_length_mm) const {
  double f[kFeatureNum];
  Features(measured, slot, f);
  const double* w = weights_.ptr<double>(slot);
  double share = 0;
  for (int a = 0; a < kFeatureNum; ++a) share += w[a] * f[a];
  // Turns the share back into millimetres with the same 1 mm minimum length as MeasureBody, and
  // keeps a joint from sinking below the floor: a share of 0.2 on a 90 mm body gives 18 mm.
  return static_cast<float>(std::max(0.0, share * std::max(body_length_mm, 1.0f)));
}

void HeightModel::Place(const BodyView& view, bool tail_visible, Ogre::Vector3 joints[kJointNum]) const {
  // All slots are measured before any joint is changed. Only y is overwritten below; x and z stay
  // as the caller estimated them.
  const HeightExample measured = MeasureBody(view, joints);
  for (int slot = 0; slot < kPlacedNum; ++slot) {
    const int joint = kPlaced[slot];
    // With the tail in view, these two joints keep the heights they came with.
    if (tail_visible && (joint == kTailMidJoint || joint == kTailTipJoint)) continue;
    joints[joint].y = Height(measured, slot, view.axis->length) - view.floor_depth_mm;
  }
}

}  // namespace JointHeight
