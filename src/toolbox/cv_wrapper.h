// Random 2D points with a Gaussian spread, and 2D rotation, over a cv::RNG
// that the caller owns. Wrappers over the same generator share its sequence.
#ifndef MOUSE_POSE_TOOLBOX_CV_WRAPPER_H_
#define MOUSE_POSE_TOOLBOX_CV_WRAPPER_H_

#include <opencv2/core.hpp>

class CvWrapper {
 public:
  // `rng` must outlive the wrapper; every draw advances it.
  explicit CvWrapper(cv::RNG* rng);

  // mean + (gx, gy) with gx ~ N(0, sigma.x) drawn before gy ~ N(0, sigma.y).
  cv::Point_<float> GetGaussianPoint(const cv::Point_<float>& mean,
                                     const cv::Point_<float>& sigma) const;
  // mean + (gx, gy) rotated by `angle` degrees: spread sigma.x along the
  // direction of the angle and sigma.y across it.
  cv::Point_<float> GetGaussianPointDeg(const cv::Point_<float>& mean,
                                        const cv::Point_<float>& sigma, float angle) const;
  // (gx, gy): GetGaussianPoint around the origin.
  cv::Point_<float> GetGaussianPoint(const cv::Point_<float>& sigma) const;
  // `point` rotated by `angle` radians, counter-clockwise for a y axis that points up.
  cv::Point_<float> RotatePointRad(const cv::Point_<float>& point, float angle) const;

  cv::RNG* rng;
};

#endif  // MOUSE_POSE_TOOLBOX_CV_WRAPPER_H_
