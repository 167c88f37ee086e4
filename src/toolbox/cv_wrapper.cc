/*
 * Draws Gaussian offsets from the caller's generator and shifts or rotates them. No state is kept
 * beyond the generator pointer, so results depend on the order of calls alone.
 */
#include "toolbox/cv_wrapper.h"

#include <cassert>
#include <cmath>

CvWrapper::CvWrapper(cv::RNG* rng) : rng(rng) { assert(rng != nullptr); }

cv::Point_<float> CvWrapper::GetGaussianPoint(const cv::Point_<float>& mean,
                                              const cv::Point_<float>& sigma) const {
  // Separate statements fix x before y; as arguments of one call, the two draws could happen in
  // either order.
  const double gx = rng->gaussian(sigma.x);
  const double gy = rng->gaussian(sigma.y);
  return cv::Point_<float>(static_cast<float>(mean.x + gx), static_cast<float>(mean.y + gy));
}

cv::Point_<float> CvWrapper::GetGaussianPointDeg(const cv::Point_<float>& mean,
                                                 const cv::Point_<float>& sigma,
                                                 float angle) const {
  const float gx = static_cast<float>(rng->gaussian(sigma.x));
  const float gy = static_cast<float>(rng->gaussian(sigma.y));
  const float radians = static_cast<float>(angle * M_PI / 180.0);
  float s, c;
  // At 90 degrees s = 1 and c = 0, so the offset becomes (-gy, gx) and sigma.x spreads along the y
  // axis.
  sincosf(radians, &s, &c);
  return cv::Point_<float>(gx * c - gy * s + mean.x, gx * s + gy * c + mean.y);
}

cv::Point_<float> CvWrapper::GetGaussianPoint(const cv::Point_<float>& sigma) const {
  const double gx = rng->gaussian(sigma.x);
  const double gy = rng->gaussian(sigma.y);
  return cv::Point_<float>(static_cast<float>(gx), static_cast<float>(gy));
}

cv::Point_<float> CvWrapper::RotatePointRad(const cv::Point_<float>& point, float angle) const {
  const float s = std::sin(angle);
  const float c = std::cos(angle);
  return cv::Point_<float>(point.x * c - point.y * s, point.x * s + point.y * c);
}
