#include "measures/arena.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "capture/frame_files.h"
#include "estimation/frames.h"
#include "localization/localizer.h"
#include "model/depth_image.h"

namespace Measures {

namespace {

// A background pixel within this distance (mm) of the floor plane is floor:
// the sensor's noise on a flat surface at cage distance, with room to spare.
constexpr double kFloorTolerance = 6.0;
// The floor must cover at least this share of the image.
constexpr float kMinFloorShare = 0.1f;

struct Camera {
  double fx = kIntrinsicMat[0], fy = kIntrinsicMat[4], cx = kIntrinsicMat[2], cy = kIntrinsicMat[5];
};

bool UsableDepth(uint16_t z) { return z > 0 && z != kBkgDepth && z != Localizer::kMinDepth; }

// The floor's depth: the deepest depth around which (within kPeakWindow mm)
// lies at least kMinFloorShare of the usable pixels. Deepest, because the
// surroundings of a cage (its rim, the table) may cover more of the image
// than its floor but lie nearer the camera.
int FloorDepth(const cv::Mat& background) {
  constexpr int kPeakWindow = 10;
  std::vector<int> counts(65536 + 2 * kPeakWindow + 1, 0);
  int usable = 0;
  for (int r = 0; r < background.rows; ++r) {
    const uint16_t* row = background.ptr<uint16_t>(r);
    for (int c = 0; c < background.cols; ++c) {
      if (UsableDepth(row[c])) ++counts[row[c]], ++usable;
    }
  }
  int window = 0, best = 0;
  for (int z = 0; z < 65536; ++z) {  // window holds the counts of z - kPeakWindow .. z + kPeakWindow
    window += counts[z + kPeakWindow];
    if (z > kPeakWindow) window -= counts[z - kPeakWindow - 1];
    if (window >= kMinFloorShare * usable && counts[z] > 0) best = z;
  }
  // The peak of that deepest cluster.
  int peak = best;
  for (int z = std::max(0, best - 2 * kPeakWindow); z <= best; ++z) {
    if (counts[z] > counts[peak]) peak = z;
  }
  return peak;
}

// Least-squares plane Z = a X + b Y + c through the pixels of `mask`.
bool FitPlane(const cv::Mat& background, const cv::Mat& mask, Arena* arena) {
  const Camera cam;
  cv::Matx33d ata = cv::Matx33d::zeros();
  cv::Vec3d atz(0, 0, 0);
  for (int r = 0; r < background.rows; ++r) {
    const uint16_t* depth = background.ptr<uint16_t>(r);
    const uchar* in = mask.ptr<uchar>(r);
    for (int c = 0; c < background.cols; ++c) {
      if (!in[c]) continue;
      const double z = depth[c];
      const cv::Vec3d row((c - cam.cx) * z / cam.fx, (r - cam.cy) * z / cam.fy, 1.0);
      ata += row * row.t();
      atz += row * z;
    }
  }
  cv::Vec3d abc;
  if (ata(2, 2) < 3 || !cv::solve(ata, atz, abc, cv::DECOMP_CHOLESKY)) return false;
  arena->a = abc[0];
  arena->b = abc[1];
  arena->c = abc[2];
  return true;
}

// Pixels within tolerance of the current plane (or of `mode` before there is one).
cv::Mat FloorPixels(const cv::Mat& background, const Arena* plane, int mode) {
  const Camera cam;
  cv::Mat mask(background.size(), CV_8UC1, cv::Scalar(0));
  for (int r = 0; r < background.rows; ++r) {
    const uint16_t* depth = background.ptr<uint16_t>(r);
    uchar* out = mask.ptr<uchar>(r);
    for (int c = 0; c < background.cols; ++c) {
      if (!UsableDepth(depth[c])) continue;
      const double z = depth[c];
      double expected = mode;
      if (plane != nullptr) {
        expected = plane->a * (c - cam.cx) * z / cam.fx + plane->b * (r - cam.cy) * z / cam.fy + plane->c;
      }
      out[c] = std::abs(z - expected) <= kFloorTolerance ? 255 : 0;
    }
  }
  return mask;
}

// The outer contour of the largest connected floor region (holes, where the
// sensor saw nothing, belong to the floor).
std::vector<cv::Point> LargestRegion(const cv::Mat& mask) {
  cv::Mat clean;
  cv::morphologyEx(mask, clean, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
  cv::morphologyEx(clean, clean, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, {5, 5}));
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(clean, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  std::vector<cv::Point> best;
  double best_area = 0;
  for (const auto& contour : contours) {
    const double area = cv::contourArea(contour);
    if (area > best_area) {
      best_area = area;
      best = contour;
    }
  }
  return best;
}

// Where the ray through pixel (u, v) meets the floor plane, in floor coordinates.
cv::Point2f PixelOnFloor(const Arena& arena, const cv::Point2f& px) {
  const Camera cam;
  const double rx = (px.x - cam.cx) / cam.fx, ry = (px.y - cam.cy) / cam.fy;
  const double z = arena.c / (1.0 - arena.a * rx - arena.b * ry);
  return cv::Point2f(static_cast<float>(rx * z), static_cast<float>(ry * z));
}

}  // namespace

float Arena::HeightAbove(const cv::Point3f& p) const {
  return static_cast<float>((a * p.x + b * p.y + c - p.z) / std::sqrt(1 + a * a + b * b));
}

cv::Point2f Arena::FloorPoint(const cv::Point3f& p) const {
  const double f = (a * p.x + b * p.y - p.z + c) / (a * a + b * b + 1);
  return cv::Point2f(static_cast<float>(p.x - a * f), static_cast<float>(p.y - b * f));
}

float Arena::DistanceToWall(const cv::Point2f& p) const {
  if (outline_mm.size() < 3) return NAN;
  return static_cast<float>(cv::pointPolygonTest(outline_mm, p, true));
}

bool Arena::InCentre(const cv::Point2f& p, float fraction) const {
  if (outline_mm.size() < 3 || fraction <= 0) return false;
  const cv::Point2f scaled = centre_mm + (p - centre_mm) * (1.0f / fraction);
  return cv::pointPolygonTest(outline_mm, scaled, false) >= 0;
}

bool FindArena(const cv::Mat& background, Arena* arena, std::string* error) {
  *arena = Arena();
  if (background.type() != CV_16UC1 || background.rows != Toolbox::kFrameRows ||
      background.cols != Toolbox::kFrameCols) {
    *error = "background: not a 640 x 480 16-bit depth image";
    return false;
  }
  const int mode = FloorDepth(background);
  cv::Mat mask = FloorPixels(background, nullptr, mode);
  for (int round = 0; round < 3; ++round) {
    if (!FitPlane(background, mask, arena)) break;
    mask = FloorPixels(background, arena, mode);
  }
  const std::vector<cv::Point> region = LargestRegion(mask);
  arena->floor_share = static_cast<float>(region.empty() ? 0.0 : cv::contourArea(region) / background.total());
  if (arena->floor_share < kMinFloorShare || arena->c <= 0) {
    *error = cv::format("background: no cage floor found (the largest flat region covers %.0f%% of the image, "
                        "at least %.0f%% needed)", 100.0 * arena->floor_share, 100.0 * kMinFloorShare);
    return false;
  }
  std::vector<cv::Point> hull;
  cv::convexHull(region, hull);
  cv::approxPolyDP(hull, arena->outline_px, 1.5, true);
  for (const cv::Point& px : arena->outline_px) arena->outline_mm.push_back(PixelOnFloor(*arena, px));
  const cv::RotatedRect box = cv::minAreaRect(arena->outline_mm);
  arena->centre_mm = box.center;
  arena->width_mm = std::min(box.size.width, box.size.height);
  arena->length_mm = std::max(box.size.width, box.size.height);
  return true;
}

}  // namespace Measures
