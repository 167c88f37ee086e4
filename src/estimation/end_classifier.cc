/*
 * Turns the points of one body into measures of its shape and lets boosted decision trees judge
 * from them which end is the head. The body is measured once, towards the axis' positive sense;
 * the reading from the other end is the same numbers reordered, in training as in scoring.
 * AddEndExamples pushes the two readings as neighbours, and Train counts on that pairing when it
 * thins out a large set. Save and Load turn OpenCV's exceptions into checks that name the path.
 */
#include "estimation/end_classifier.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "util/check.h"

namespace EndSplit {

float FloorDepthUnder(const cv::Mat& background, const cv::Rect& box) {
  if (background.empty() || background.type() != CV_16UC1) return 0;
  const cv::Rect inside = box & cv::Rect(0, 0, background.cols, background.rows);
  std::vector<uint16_t> depths;
  depths.reserve(static_cast<size_t>(std::max(inside.area(), 0)));
  for (int r = inside.y; r < inside.y + inside.height; ++r) {
    const uint16_t* row = background.ptr<uint16_t>(r);
    for (int c = inside.x; c < inside.x + inside.width; ++c) {
      if (row[c] != 0) depths.push_back(row[c]);
    }
  }
  if (depths.empty()) return 0;
  // For an even count this takes the upper of the two middle depths, not their average: 800 and
  // 900 give 900.
  const auto middle = depths.begin() + static_cast<std::ptrdiff_t>(depths.size() / 2);
  std::nth_element(depths.begin(), middle, depths.end());
  return static_cast<float>(*middle);
}

namespace {

// The body read from its end at the axis' negative sense to the positive one;
// with offsets, also each part's mean offset across the axis over the length.
void ReadTowardsPositive(const BodyAxis& axis, const std::vector<Ogre::Vector3>& points, float floor_depth_mm,
                         float out[kEndFeatureNum], double offsets[kEndBins] = nullptr) {
  float lo = 0, hi = 0;
  for (const Ogre::Vector3& p : points) {
    const float along = Along(axis, p.x, p.z);
    lo = std::min(lo, along);
    hi = std::max(hi, along);
  }
  // The lower bound keeps the binning below from dividing by zero when lo and hi are both 0, as
  // they are without points.
  const float span = std::max(hi - lo, 1e-3f);
  double count[kEndBins] = {0}, height[kEndBins] = {0}, across[kEndBins] = {0}, across_sq[kEndBins] = {0};
  double height_sum = 0;
  for (const Ogre::Vector3& p : points) {
    // With lo -40 and hi 40, a point at 0 falls in part 5, while the one at 40 computes as 10, one
    // too many; the clamp puts it in part 9.
    const int bin = std::clamp(static_cast<int>(kEndBins * (Along(axis, p.x, p.z) - lo) / span), 0, kEndBins - 1);
    const double side = Across(axis, p.x, p.z);
    const double h = floor_depth_mm + p.y;
    count[bin] += 1;
    height[bin] += h;
    across[bin] += side;
    across_sq[bin] += side * side;
    height_sum += h;
  }
  const double n = std::max<double>(1.0, static_cast<double>(points.size()));
  const double mean_height = height_sum / n;
  // Ten times the share of the length, which counts as at least 1: a height of 24 on a length of
  // 80 reads 3.
  const double per_length = 10.0 / std::max(axis.length, 1.0f);
  for (int b = 0; b < kEndBins; ++b) {
    // A part without points divides by 1 and gets height, spread and share 0; its height over the
    // mean is then the mean height negated.
    const double c = std::max(1.0, count[b]);
    const double h = count[b] > 0 ? height[b] / c : 0.0;
    const double mu = across[b] / c;
    // Rounding can bring the mean square a little below the squared mean; the bound at 0 keeps the
    // square root from giving NaN.
    const double spread = std::sqrt(std::max(0.0, across_sq[b] / c - mu * mu));
    out[b] = static_cast<float>(h * per_length);
    out[kEndBins + b] = static_cast<float>((h - mean_height) * per_length);
    out[2 * kEndBins + b] = static_cast<float>(spread * per_length);
    out[3 * kEndBins + b] = static_cast<float>(count[b] / n);
    if (offsets != nullptr) offsets[b] = mu / std::max(axis.length, 1.0f);
  }
  out[4 * kEndBins] = axis.elongation;
  out[4 * kEndBins + 1] = static_cast<float>(mean_height * per_length);
}

// The same body read the other way: each per-part group reversed, the whole
// body's measures as they are.
void Reverse(const float towards[kEndFeatureNum], float away[kEndFeatureNum]) {
  // The last two measures pass through this copy alone. In each group part b trades places with
  // part 9 - b, so index 10 swaps with 19. No sign changes, as the spread is the same from either
  // side.
  std::copy(towards, towards + kEndFeatureNum, away);
  for (int group = 0; group < 4; ++group) std::reverse(away + group * kEndBins, away + (group + 1) * kEndBins);
}

}  // namespace

void EndFeatures(const BodyAxis& axis, const std::vector<Ogre::Vector3>& points, float floor_depth_mm, int sense,
                 float out[kEndFeatureNum]) {
  float towards[kEndFeatureNum];
  ReadTowardsPositive(axis, points, floor_depth_mm, towards);
  if (sense > 0) {
    std::copy(towards, towards + kEndFeatureNum, out);
  } else {
    Reverse(towards, out);
  }
}

void EndFeaturesWithOffsets(const BodyAxis& axis, const std::vector<Ogre::Vector3>& points, float floor_depth_mm,
                            int sense, float out[kEndFeatureNum], double offsets[kEndBins]) {
  float towards[kEndFeatureNum];
  double positive[kEndBins];
  ReadTowardsPositive(axis, points, floor_depth_mm, towards, positive);
  if (sense > 0) {
    std::copy(towards, towards + kEndFeatureNum, out);
    std::copy(positive, positive + kEndBins, offsets);
    return;
  }
  Reverse(towards, out);
  for (int b = 0; b < kEndBins; ++b) offsets[b] = -positive[kEndBins - 1 - b];  // the body's left is the other side
}

int TrueHeadSense(const BodyAxis& axis, const Ogre::Vector3& nose, const Ogre::Vector3& tail_base) {
  return Along(axis, nose.x, nose.z) > Along(axis, tail_base.x, tail_base.z) ? 1 : -1;
}

void AddEndExamples(const BodyAxis& axis, const std::vector<Ogre::Vector3>& points, float floor_depth_mm,
                    const Ogre::Vector3& nose, const Ogre::Vector3& tail_base, std::vector<EndExample>* examples) {
  const bool head_ahead = TrueHeadSense(axis, nose, tail_base) > 0;
  EndExample towards, away;
  ReadTowardsPositive(axis, points, floor_depth_mm, towards.features);
  Reverse(towards.features, away.features);
  towards.head = head_ahead;
  away.head = !head_ahead;
  examples->push_back(towards);
  examples->push_back(away);
}

std::unique_ptr<EndClassifier> EndClassifier::Train(const std::vector<EndExample>& examples) {
  // Examples come in pairs (both readings of a body): keep whole pairs.
  const size_t bodies = examples.size() / 2;
  const size_t kept = std::min(bodies, kEndExamplesMax / 2);
  const int n = static_cast<int>(2 * kept);
  cv::Mat samples(n, kEndFeatureNum, CV_32F), labels(n, 1, CV_32S);
  int heads = 0;
  for (size_t k = 0; k < kept; ++k) {
    // Picks bodies at even steps in integer arithmetic: with 20000 bodies and 8000 kept, k = 1, 2,
    // 3 take bodies 2, 5 and 7. When all are kept it is k itself.
    const size_t body = k * bodies / kept;
    for (size_t side = 0; side < 2; ++side) {
      const EndExample& example = examples[2 * body + side];
      const int row = static_cast<int>(2 * k + side);
      std::copy(example.features, example.features + kEndFeatureNum, samples.ptr<float>(row));
      labels.at<int>(row) = example.head ? 1 : 0;
      heads += example.head ? 1 : 0;
    }
  }
  // With one head per pair both counts equal the bodies kept, so 19 bodies give null and 20 train.
  // An empty set also leaves here, before OpenCV is asked to train on a matrix without rows.
  if (heads < kEndExamplesMin || n - heads < kEndExamplesMin) return nullptr;
  cv::Ptr<cv::ml::Boost> boost = cv::ml::Boost::create();
  boost->setBoostType(cv::ml::Boost::GENTLE);
  boost->setWeakCount(100);
  boost->setMaxDepth(3);
  boost->setWeightTrimRate(0);  // every example in every round: no dependence on the order of equal weights
  boost->setUseSurrogates(false);
  boost->setCVFolds(0);
  boost->train(cv::ml::TrainData::create(samples, cv::ml::ROW_SAMPLE, labels));
  return std::unique_ptr<EndClassifier>(new EndClassifier(boost));
}

std::unique_ptr<EndClassifier> EndClassifier::Load(const std::string& path) {
  cv::Ptr<cv::ml::Boost> boost;
  std::string read_error;
  try {
    boost = cv::Algorithm::load<cv::ml::Boost>(path);
  } catch (const cv::Exception& e) {
    read_error = e.err;
  }
  CHECK_COND_MSG(read_error.empty(), "the end classifier %s does not read: %s", path.c_str(), read_error.c_str());
  // A file may read without an exception and still give no usable ensemble. The number of
  // variables must match too, since Score hands over rows of exactly kEndFeatureNum values.
  CHECK_COND_MSG(boost && boost->isTrained() && boost->getVarCount() == kEndFeatureNum,
                 "the end classifier %s does not hold a trained classifier of %d measures", path.c_str(),
                 kEndFeatureNum);
  return std::unique_ptr<EndClassifier>(new EndClassifier(boost));
}

void EndClassifier::Save(const std::string& path) const {
  // Written beside and moved into place, so that a failed write leaves no half file.
  const std::string part = path + ".part";
  std::string write_error;
  try {
    boost_->save(part);
  } catch (const cv::Exception& e) {
    write_error = e.err;
  }
  if (!write_error.empty()) {
    // The partial file goes first because the check below does not return on failure; an error in
    // removing it is dropped so that the message keeps the write's own cause.
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
  }
  CHECK_COND_MSG(write_error.empty(), "the end classifier %s cannot be written: %s", path.c_str(),
                 write_error.c_str());
  std::error_code ec;
  std::filesystem::rename(part, path, ec);
  CHECK_COND_MSG(!ec, "the end classifier %s cannot be written: %s", path.c_str(), ec.message().c_str());
}

float EndClassifier::Score(const float features[kEndFeatureNum]) const {
  // The matrix only wraps the caller's array, without a copy; the cast is needed as cv::Mat takes
  // no const data, and predict just reads it.
  const cv::Mat sample(1, kEndFeatureNum, CV_32F, const_cast<float*>(features));
  // The ensemble's sum: without PREDICT_SUM the raw output is only the
  // index of the class the sum's sign picks.
  return boost_->predict(sample, cv::noArray(), cv::ml::StatModel::RAW_OUTPUT | cv::ml::DTrees::PREDICT_SUM);
}

float EndClassifier::HeadScore(const BodyAxis& axis, const std::vector<Ogre::Vector3>& points,
                               float floor_depth_mm) const {
  float towards[kEndFeatureNum], away[kEndFeatureNum];
  // The points are measured once and scored twice. Readings that score 1.5 and -0.5 give 2; with
  // the axis turned round they trade places and give -2.
  ReadTowardsPositive(axis, points, floor_depth_mm, towards);
  Reverse(towards, away);
  return Score(towards) - Score(away);
}

}  // namespace EndSplit
