/*
 * Measures how a body bends away from its axis, learns from labelled bodies when that means a
 * curled head, and moves the head joints of a new body accordingly. MeasureCurl feeds both sides:
 * Fit reads its measures, label and joint positions, while Place reads just its measures and lean.
 * Measures pass through Standardised before any weight touches them, so mean, scale and both
 * weight matrices belong together and are saved and loaded as one set. Positions are learned as
 * fractions of body length in a frame mirrored by lean and head sense, and Place undoes that
 * scaling and mirroring in the same terms.
 */
#include "estimation/curl_model.h"

#include <algorithm>
#include <cmath>

#include <opencv2/ml.hpp>

#include "estimation/model_file.h"
#include "util/check.h"

namespace CurledHead {

namespace {

using EndSplit::kEndBins;
using EndSplit::kEndFeatureNum;

// Ridge weight per example of the placing fit: keeps it stable where two
// measures say the same, at no cost to its accuracy.
constexpr double kRidgePerExample = 0.005;
// The regression's gradient descent, over measures of unit spread: steps of
// this size settle well within this many rounds.
constexpr double kStep = 2.0;
constexpr int kIterations = 1000;
// The tenths that make the head end, and the middle its lean is read against.
constexpr int kHeadTenths[] = {kEndBins - 3, kEndBins - 2, kEndBins - 1};
constexpr int kMiddleTenths[] = {3, 4, 5};

template <size_t N>
double SumOf(const double* values, const int (&bins)[N]) {
  double sum = 0;
  for (int b : bins) sum += values[b];
  return sum;
}

// Both arrays hold kMeasureNum + 1 values, hence the inclusive bound: entry 0 is the constant
// term, paired with the 1 that Standardised puts first.
double Dot(const double* weights, const double* features) {
  double sum = 0;
  for (int a = 0; a <= kMeasureNum; ++a) sum += weights[a] * features[a];
  return sum;
}

// Floor angle (degrees) between the lines from a to b and from c to d.
double TurnDeg(const Ogre::Vector3& a, const Ogre::Vector3& b, const Ogre::Vector3& c, const Ogre::Vector3& d) {
  const double x1 = b.x - a.x, z1 = b.z - a.z, x2 = d.x - c.x, z2 = d.z - c.z;
  // A line shorter than a thousandth of a unit on the floor has no usable direction, so it counts
  // as no turn and HeadCurled then answers false.
  if (std::hypot(x1, z1) < 1e-3 || std::hypot(x2, z2) < 1e-3) return 0;
  // Cross product against dot product gives the whole range 0 to 180 without needing unit vectors:
  // directions (1, 0) and (0, 1) give atan2(1, 0), which is 90 degrees.
  return std::abs(std::atan2(x1 * z2 - z1 * x2, x1 * x2 + z1 * z2)) * 180.0 / CV_PI;
}

}  // namespace

int PlacedJoint(int slot, int lean) {
  const int joint = kPlaced[slot];
  // Swaps the ears: with lean 1, slot 3 holds joint 3 and yields 7 - 3 = 4, and slot 4 yields 3.
  // MeasureCurl and Place must both go through this mapping, or the fitted ear positions would
  // land on the wrong ears.
  if (lean > 0 && (joint == 3 || joint == 4)) return 7 - joint;  // the other ear
  return joint;
}

bool HeadCurled(const Ogre::Vector3 joints[kJointNum]) {
  return TurnDeg(joints[kTailBaseJoint], joints[kSpineMidJoint], joints[kNeckJoint], joints[kNoseJoint]) >
         kCurledTurnDeg;
}

CurlExample MeasureCurl(const JointHeight::BodyView& view, const Ogre::Vector3 joints[kJointNum]) {
  CurlExample body;
  const EndSplit::BodyAxis& axis = *view.axis;
  // Per tenth, rump to head, the mean offset across the axis (read towards
  // the head, so that a body's left stays its left).
  double across[kEndBins];
  EndSplit::EndFeaturesWithOffsets(axis, *view.points, view.floor_depth_mm, view.head_sense, body.measures, across);
  // An exact zero sum counts as leaning to +1, so lean is never 0 and multiplying by it never
  // wipes out a measure.
  body.lean = SumOf(across, kHeadTenths) >= 0 ? 1 : -1;
  float* out = body.measures + kEndFeatureNum;
  for (int b = 0; b < kEndBins; ++b) {
    // Head offsets of -0.1, -0.2 and -0.3 give lean -1 and are stored as 0.1, 0.2 and 0.3, so
    // mirrored bodies share one set of weights.
    out[b] = static_cast<float>(body.lean * across[b]);
    out[kEndBins + b] = static_cast<float>(std::abs(across[b]));
  }
  // A difference of sums over three tenths each, not of means: head sum -0.6, middle sum 0.1 and
  // lean -1 give 0.7.
  out[2 * kEndBins] = static_cast<float>(body.lean * (SumOf(across, kHeadTenths) - SumOf(across, kMiddleTenths)));
  // The floor of 1 keeps the divisions finite for a degenerate axis; Place applies the same floor,
  // so the scaling cancels.
  const float length = std::max(axis.length, 1.0f);
  const float sense = static_cast<float>(view.head_sense);
  for (int slot = 0; slot < kPlacedNum; ++slot) {
    const Ogre::Vector3& joint = joints[PlacedJoint(slot, body.lean)];
    body.along[slot] = sense * EndSplit::Along(axis, joint.x, joint.z) / length;
    body.across[slot] = sense * static_cast<float>(body.lean) * EndSplit::Across(axis, joint.x, joint.z) / length;
    // With the floor at 700, a joint at y = -680 and a length of 80, this is 20 / 80 = 0.25.
    body.height[slot] = (view.floor_depth_mm + joint.y) / length;
  }
  body.curled = HeadCurled(joints);
  return body;
}

void CurlModel::Standardised(const CurlExample& body, double out[kMeasureNum + 1]) const {
  out[0] = 1;
  const double* mean = mean_.ptr<double>();
  const double* scale = scale_.ptr<double>();
  for (int a = 0; a < kMeasureNum; ++a) out[a + 1] = (body.measures[a] - mean[a]) / scale[a];
}

std::unique_ptr<CurlModel> CurlModel::Fit(const std::vector<CurlExample>& examples) {
  const size_t kept = std::min(examples.size(), kExamplesMax);
  std::vector<const CurlExample*> bodies;
  size_t curled = 0;
  for (size_t k = 0; k < kept; ++k) {
    // Integer arithmetic spreads the picks without repeats: from 50000 examples with 20000 kept, k
    // = 1 takes example 2 and k = 3 takes example 7. Empty input never reaches the division, and
    // the count check below returns null.
    bodies.push_back(&examples[k * examples.size() / kept]);
    curled += bodies.back()->curled ? 1 : 0;
  }
  if (curled < kExamplesMin || kept - curled < kExamplesMin) return nullptr;

  cv::Mat mean = cv::Mat::zeros(1, kMeasureNum, CV_64F), scale = cv::Mat::zeros(1, kMeasureNum, CV_64F);
  for (const CurlExample* body : bodies) {
    for (int a = 0; a < kMeasureNum; ++a) mean.at<double>(a) += body->measures[a];
  }
  mean /= static_cast<double>(kept);
  for (const CurlExample* body : bodies) {
    for (int a = 0; a < kMeasureNum; ++a) scale.at<double>(a) += std::pow(body->measures[a] - mean.at<double>(a), 2);
  }
  for (int a = 0; a < kMeasureNum; ++a) {
    const double spread = std::sqrt(scale.at<double>(a) / static_cast<double>(kept));
    scale.at<double>(a) = spread > 1e-9 ? spread : 1.0;  // a measure that never changes stays as it is
  }
  // A partly filled model, so that fitting standardises through the very code that prediction
  // uses; its two weight matrices are filled in below.
  CurlModel model(mean, scale, cv::Mat(), cv::Mat());

  // Whether the head is curled: OpenCV's logistic regression on every body.
  cv::Mat samples(static_cast<int>(kept), kMeasureNum, CV_32F), labels(static_cast<int>(kept), 1, CV_32F);
  double f[kMeasureNum + 1];
  for (size_t k = 0; k < kept; ++k) {
    model.Standardised(*bodies[k], f);
    // The constant f[0] is left out because OpenCV's regression adds its own bias column, whose
    // weight comes first in the learnt thetas, just where Dot expects it.
    for (int a = 0; a < kMeasureNum; ++a) samples.at<float>(static_cast<int>(k), a) = static_cast<float>(f[a + 1]);
    labels.at<float>(static_cast<int>(k)) = bodies[k]->curled ? 1.0f : 0.0f;
  }
  cv::Ptr<cv::ml::LogisticRegression> regression = cv::ml::LogisticRegression::create();
  // OpenCV divides the rate by the number of examples once more than the gradient's mean does.
  regression->setLearningRate(kStep * static_cast<double>(kept));
  regression->setIterations(kIterations);
  regression->setRegularization(cv::ml::LogisticRegression::REG_L2);
  regression->setTrainMethod(cv::ml::LogisticRegression::BATCH);
  regression->train(samples, cv::ml::ROW_SAMPLE, labels);
  regression->get_learnt_thetas().convertTo(model.chance_, CV_64F);

  // Where the joints of a curled head lie: least squares on the curled bodies.
  const int width = kMeasureNum + 1;
  cv::Mat normal = cv::Mat::zeros(width, width, CV_64F), rhs = cv::Mat::zeros(width, 3 * kPlacedNum, CV_64F);
  for (const CurlExample* body : bodies) {
    if (!body->curled) continue;
    model.Standardised(*body, f);
    for (int a = 0; a < width; ++a) {
      double* row = normal.ptr<double>(a);
      for (int b = 0; b < width; ++b) row[b] += f[a] * f[b];
      for (int slot = 0; slot < kPlacedNum; ++slot) {
        rhs.at<double>(a, slot) += f[a] * body->along[slot];
        rhs.at<double>(a, kPlacedNum + slot) += f[a] * body->across[slot];
        rhs.at<double>(a, 2 * kPlacedNum + slot) += f[a] * body->height[slot];
      }
    }
  }
  // Starts at 1 so that the constant term is not shrunk towards zero. With 1000 curled bodies each
  // other diagonal entry gains 5.
  for (int a = 1; a < width; ++a) normal.at<double>(a, a) += kRidgePerExample * static_cast<double>(curled);
  cv::Mat weights;
  // Cholesky reports failure when the matrix is not numerically positive definite; SVD still gives
  // a solution then.
  if (!cv::solve(normal, rhs, weights, cv::DECOMP_CHOLESKY)) cv::solve(normal, rhs, weights, cv::DECOMP_SVD);
  // Transposed so that each joint coordinate's weights form one contiguous row, which Dot can read
  // through a row pointer.
  model.place_ = weights.t();
  return std::unique_ptr<CurlModel>(new CurlModel(model));
}

std::unique_ptr<CurlModel> CurlModel::Load(const std::string& path) {
  const std::vector<cv::Mat> m = ModelFile::Load(path, "curl model", {"mean", "scale", "chance", "place"});
  const auto holds = [](const cv::Mat& matrix, int rows, int cols) {
    return matrix.rows == rows && matrix.cols == cols && matrix.type() == CV_64F && cv::checkRange(matrix);
  };
  // Stays 0 when the scale matrix has the wrong shape or type, so the check below rejects it too.
  // A positive minimum also keeps Standardised from dividing by zero.
  double smallest_scale = 0;
  if (holds(m[1], 1, kMeasureNum)) cv::minMaxLoc(m[1], &smallest_scale);
  CHECK_COND_MSG(holds(m[0], 1, kMeasureNum) && smallest_scale > 0 && holds(m[2], 1, kMeasureNum + 1) &&
                     holds(m[3], 3 * kPlacedNum, kMeasureNum + 1),
                 "the curl model %s does not hold its %d measures' finite weights", path.c_str(), kMeasureNum);
  return std::unique_ptr<CurlModel>(new CurlModel(m[0], m[1], m[2], m[3]));
}

void CurlModel::Save(const std::string& path) const {
  ModelFile::Save(path, "curl model", {{"mean", mean_}, {"scale", scale_}, {"chance", chance_}, {"place", place_}});
}

double CurlModel::ChanceOf(const double standardised[kMeasureNum + 1]) const {
  return 1.0 / (1.0 + std::exp(-Dot(chance_.ptr<double>(), standardised)));
}

double CurlModel::CurledChance(const CurlExample& measured) const {
  double f[kMeasureNum + 1];
  Standardised(measured, f);
  return ChanceOf(f);
}

bool CurlModel::Place(const JointHeight::BodyView& view, Ogre::Vector3 joints[kJointNum]) const {
  const EndSplit::BodyAxis& axis = *view.axis;
  if (!axis.valid || view.head_sense == 0) return false;
  // The measures and lean come from the view alone; the joint positions and curled flag computed
  // here from the estimated joints go unused.
  const CurlExample measured = MeasureCurl(view, joints);
  double f[kMeasureNum + 1];
  Standardised(measured, f);
  if (ChanceOf(f) < kCurledChanceMin) return false;
  const double length = std::max(axis.length, 1.0f);
  for (int slot = 0; slot < kPlacedNum; ++slot) {
    // With a fitted 0.5, a length of 80 and head sense -1, along is -40: the joint lies 40 from
    // the centre against the axis direction.
    const double along = view.head_sense * Dot(place_.ptr<double>(slot), f) * length;
    const double across = view.head_sense * measured.lean * Dot(place_.ptr<double>(kPlacedNum + slot), f) * length;
    // A negative fitted height is raised to 0, which puts the joint on the floor at y =
    // -floor_depth_mm.
    const double height = std::max(0.0, Dot(place_.ptr<double>(2 * kPlacedNum + slot), f) * length);
    Ogre::Vector3& joint = joints[PlacedJoint(slot, measured.lean)];
    joint.x = static_cast<float>(axis.centre_x + along * axis.dir_x - across * axis.dir_z);
    joint.z = static_cast<float>(axis.centre_z + along * axis.dir_z + across * axis.dir_x);
    joint.y = static_cast<float>(height - view.floor_depth_mm);
  }
  return true;
}

}  // namespace CurledHead
