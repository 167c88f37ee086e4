// Camera geometry on OGRE matrices: projecting world points to the screen and
// back-projecting screen points (or depth-image pixels) to the world, and
// padding a 16-bit depth image by repeating its edges.
//
// Screen positions of WorldToScreen are pixels (x from the left, y from the
// top) with z the normalised device depth; those of ScreenToWorld are
// fractions of the image width and height (y from the top) with z the depth
// along the camera axis in world units.
#ifndef MOUSE_POSE_TOOLBOX_GEOMETRY_H_
#define MOUSE_POSE_TOOLBOX_GEOMETRY_H_

#include <OgrePrerequisites.h>
#include <OgreMatrix4.h>
#include <OgreVector.h>
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

namespace Toolbox {

// screen = the pixel position of `world` seen through view and proj in a
// width x height image. Sets world.w = 1 first. A homogeneous w of 0 stops the
// process.
void WorldToScreen(const Ogre::Matrix4& view, const Ogre::Matrix4& proj, Ogre::Vector4& world,
                   Ogre::Vector4& screen, int width, int height);

// world = first * second * ndc, divided by its w, where ndc are the normalised
// device coordinates of `screen` (the depth mapped with the configured camera
// near and far planes). `screen` is left holding ndc. To undo a projection
// with view V and projection P, pass V^-1 and P^-1.
void ScreenToWorld(const Ogre::Matrix4& first, const Ogre::Matrix4& second, Ogre::Vector4& screen,
                   Ogre::Vector4& world);

// ScreenToWorld of the depth-image pixel (pixel.x = column, pixel.y = row),
// taking z from the 16-bit image `depth`. `pixel` is left holding ndc. A pixel
// outside the image, or an image that is not 16-bit single-channel, stops the
// process.
void ScreenToWorld(IplImage* depth, const Ogre::Matrix4& first, const Ogre::Matrix4& second,
                   Ogre::Vector4& pixel, Ogre::Vector4& world);

// dst = src (CV_16UC1) with `top`, `bottom`, `left` and `right` rows and
// columns added, each repeating the nearest edge value of src. dst is
// reallocated unless it already is a CV_16UC1 matrix of the padded size.
void CopyMakeBorder(const cv::Mat& src, cv::Mat& dst, int top, int bottom, int left, int right);

}  // namespace Toolbox

#endif  // MOUSE_POSE_TOOLBOX_GEOMETRY_H_
