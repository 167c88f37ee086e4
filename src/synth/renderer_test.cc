#include "synth/renderer.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "synth/camera.h"
#include "synth/primitives.h"

namespace synth {
namespace {

const cv::Matx33d kIdentity = cv::Matx33d::eye();

// Depth at pixel (u, v) of a scene holding only the given primitive, or 0 if
// the ray misses it.
double PrimitiveDepth(const Primitive& p, double u, double v) {
  Hit hit;
  if (!p.Intersect((u - kTopCamera.cx) / kTopCamera.fx, (v - kTopCamera.cy) / kTopCamera.fy, &hit)) return 0;
  return hit.z;
}

// Depth of the near side of a sphere (centre on the optical axis at depth zc,
// radius r) along the ray of column u in the centre row.
double SphereDepth(double zc, double r, double u) {
  const double x = (u - kTopCamera.cx) / kTopCamera.fx;
  const double a = x * x + 1;
  return (zc - std::sqrt(zc * zc - a * (zc * zc - r * r))) / a;
}

TEST(PrimitiveTest, SphereMatchesClosedForm) {
  const Primitive sphere = Primitive::Make(Ellipsoid{cv::Vec3d(0, 0, 700), kIdentity, cv::Vec3d(25, 25, 25)},
                                           Material::kFur);
  for (double u : {320.0, 325.0, 335.0, 340.0}) {
    EXPECT_NEAR(PrimitiveDepth(sphere, u, 240), SphereDepth(700, 25, u), 1e-6) << "column " << u;
  }
  // The sphere's silhouette is about 25 * fx / 700 = 20.8 pixels from the centre.
  EXPECT_GT(PrimitiveDepth(sphere, 340, 240), 0);
  EXPECT_EQ(PrimitiveDepth(sphere, 342, 240), 0);
}

TEST(PrimitiveTest, ShapesSeenAlongTheOpticalAxis) {
  const double zc = 800;
  // A box rotation that turns the ellipsoid's Y axis towards the camera.
  const cv::Matx33d y_to_camera(1, 0, 0, 0, 0, -1, 0, 1, 0);
  struct Case {
    const char* name;
    Primitive primitive;
    double depth;  // exact depth at the central pixel
  } cases[] = {
      {"ellipsoid, Z axis facing the camera",
       Primitive::Make(Ellipsoid{cv::Vec3d(0, 0, zc), kIdentity, cv::Vec3d(20, 12, 9)}, Material::kFur), zc - 9},
      {"ellipsoid, Y axis facing the camera",
       Primitive::Make(Ellipsoid{cv::Vec3d(0, 0, zc), y_to_camera, cv::Vec3d(20, 12, 9)}, Material::kFur), zc - 12},
      {"capsule across the axis",
       Primitive::Make(TaperedCapsule{cv::Vec3d(-20, 0, zc), cv::Vec3d(20, 0, zc), 5, 5}, Material::kFur), zc - 5},
      // The side of the hull is the common tangent of the two circles: at the
      // middle it lies (ra + rb) / 2 / cos(asin((ra - rb) / length)) above the axis.
      {"tapered capsule across the axis",
       Primitive::Make(TaperedCapsule{cv::Vec3d(-20, 0, zc), cv::Vec3d(20, 0, zc), 6, 4}, Material::kFur),
       zc - 5 / std::cos(std::asin(2.0 / 40))},
      {"tapered capsule along the axis, near cap",
       Primitive::Make(TaperedCapsule{cv::Vec3d(0, 0, zc), cv::Vec3d(0, 0, zc + 30), 5, 8}, Material::kFur), zc - 5},
      {"tapered capsule along the axis, far end larger than near",
       Primitive::Make(TaperedCapsule{cv::Vec3d(0, 0, zc + 30), cv::Vec3d(0, 0, zc), 8, 3}, Material::kFur), zc - 3},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(PrimitiveDepth(c.primitive, kTopCamera.cx, kTopCamera.cy), c.depth, 1e-6) << c.name;
  }
}

TEST(PrimitiveTest, NormalsPointBackToTheCamera) {
  const Primitive sphere = Primitive::Make(Ellipsoid{cv::Vec3d(0, 0, 700), kIdentity, cv::Vec3d(25, 25, 25)},
                                           Material::kFur);
  const Primitive capsule = Primitive::Make(TaperedCapsule{cv::Vec3d(-20, 0, 700), cv::Vec3d(20, 0, 700), 6, 4},
                                            Material::kFur);
  for (const Primitive* p : {&sphere, &capsule}) {
    Hit hit;
    ASSERT_TRUE(p->Intersect(0, 0, &hit));
    EXPECT_NEAR(cv::norm(hit.normal), 1, 1e-9);
    EXPECT_LT(hit.normal[2], -0.99);
  }
}

TEST(RendererTest, EmptyCageIsFloorWallsAndRim) {
  const double floor = 820;
  const Cage cage = Cage::FitToImage(kTopCamera, floor);
  const Renderer renderer(kTopCamera, cage);
  const SceneImage& bg = renderer.background();
  EXPECT_TRUE(bg.mouse_box.empty());
  // The floor is the plane Z = floor wherever it is seen.
  for (cv::Point p : {cv::Point(320, 240), cv::Point(40, 40), cv::Point(600, 440)}) {
    EXPECT_FLOAT_EQ(bg.depth.at<float>(p), floor);
    EXPECT_EQ(bg.material.at<unsigned char>(p), static_cast<int>(Material::kFloor));
  }
  // In the band near the right edge the wall X = half_x is seen at Z = half_x * fx / (u - cx).
  const int u = 630;
  EXPECT_EQ(bg.material.at<unsigned char>(240, u), static_cast<int>(Material::kWall));
  EXPECT_NEAR(bg.depth.at<float>(240, u), cage.half_x * kTopCamera.fx / (u - kTopCamera.cx), 1e-3);
  // Walls meet the image edge, and every depth lies between the wall top and the floor.
  double lo, hi;
  cv::minMaxLoc(bg.depth, &lo, &hi);
  EXPECT_GE(lo, floor - cage.wall_height - 1e-3);
  EXPECT_LE(hi, floor + 1e-3);
  EXPECT_EQ(bg.material.at<unsigned char>(240, 639), static_cast<int>(Material::kWall));
}

// The fast path (each primitive only over its projected box) against casting
// every pixel's ray against every primitive.
TEST(RendererTest, BoxCullingLosesNoPixel) {
  const Renderer renderer(kTopCamera, Cage::FitToImage(kTopCamera, 820));
  const cv::Matx33d tilted(0.8, -0.6, 0, 0.6, 0.8, 0, 0, 0, 1);
  std::vector<Primitive> primitives = {
      Primitive::Make(Ellipsoid{cv::Vec3d(-50, 30, 790), tilted, cv::Vec3d(30, 12, 10)}, Material::kFur),
      Primitive::Make(Ellipsoid{cv::Vec3d(-20, 30, 795), kIdentity, cv::Vec3d(15, 15, 12)}, Material::kFur),
      Primitive::Make(TaperedCapsule{cv::Vec3d(0, 30, 805), cv::Vec3d(70, 60, 810), 3, 1.5}, Material::kSkin),
      Primitive::Make(Ellipsoid{cv::Vec3d(-395, -280, 800), kIdentity, cv::Vec3d(10, 10, 10)}, Material::kFur),
  };
  SceneImage fast;
  renderer.Render(primitives, &fast);
  cv::Mat reference = renderer.background().depth.clone();
  for (int v = 0; v < reference.rows; ++v) {
    for (int u = 0; u < reference.cols; ++u) {
      for (const Primitive& p : primitives) {
        const double d = PrimitiveDepth(p, u, v);
        if (d > 0 && d < reference.at<float>(v, u)) reference.at<float>(v, u) = static_cast<float>(d);
      }
    }
  }
  EXPECT_EQ(cv::norm(fast.depth, reference, cv::NORM_INF), 0);
  EXPECT_FALSE(fast.mouse_box.empty());
}

TEST(CameraTest, ViewAndProjectionMatricesGiveThePixel) {
  const Ogre::Matrix4 view = TopViewMatrix();
  const Ogre::Matrix4 proj = TopProjMatrix(kTopCamera, 10, 2000);
  for (const Ogre::Vector3& p : {Ogre::Vector3(0, 0, 800), Ogre::Vector3(-120, 85, 760), Ogre::Vector3(300, -200, 1200)}) {
    Ogre::Vector4 clip = proj * (view * Ogre::Vector4(p.x, p.y, p.z, 1));
    Ogre::Vector4 ndc = clip / clip.w;
    // The usual screen mapping: x from the left edge, y from the top edge.
    const double u = (ndc.x * 0.5 + 0.5) * kTopCamera.width;
    const double v = (1 - (ndc.y * 0.5 + 0.5)) * kTopCamera.height;
    EXPECT_NEAR(u, kTopCamera.ProjectU(p.x, p.z), 1e-3);
    EXPECT_NEAR(v, kTopCamera.ProjectV(p.y, p.z), 1e-3);
  }
  // Near and far planes go to -1 and 1.
  Ogre::Vector4 near_clip = proj * (view * Ogre::Vector4(0, 0, 10, 1));
  Ogre::Vector4 far_clip = proj * (view * Ogre::Vector4(0, 0, 2000, 1));
  EXPECT_NEAR(near_clip.z / near_clip.w, -1, 1e-5);
  EXPECT_NEAR(far_clip.z / far_clip.w, 1, 1e-5);
}

}  // namespace
}  // namespace synth
