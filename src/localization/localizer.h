// Finds the mouse in a depth frame of the cage seen from above.
//
// Localizer learns the empty cage as one depth histogram per pixel
// (AddToModel, then MakeModel takes each histogram's peak as that pixel's
// background depth), removes from every later frame what lies outside the
// working range or on the background (RemoveBackground), and keeps the largest
// remaining region as the mouse (ExtractMouse). The background can be stored
// to and read back from "bkg.png" so the learning phase can be skipped.
//
// Depth images are CV_16UC1 in millimetres, of the size the model was built
// for; pixels that are not the mouse are set to kBkgDepth.
#ifndef MOUSE_POSE_LOCALIZATION_LOCALIZER_H_
#define MOUSE_POSE_LOCALIZATION_LOCALIZER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "model/depth_image.h"

// Frames of the empty cage the background model learns from (0 .. 98) before
// the next capture makes it: the live program, batch tracking and the
// evaluation all count the same way.
constexpr int kBackgroundLearnFrames = 99;

class Localizer {
 public:
  // Working range of the model, both ends included: one histogram bin per depth.
  static constexpr int kMinDepth = 600;
  static constexpr int kMaxDepth = 900;
  static constexpr int kBinNum = kMaxDepth - kMinDepth + 1;  // 301
  // A depth within this distance of the background depth (ends included) is background.
  static constexpr int kTolerance = 6;
  // A region must enclose strictly more than this many square pixels to be the mouse.
  static constexpr double kMinMouseArea = 500.0;

  // Builds an empty model for rows x cols depth images: zero histograms and a
  // background of 0 everywhere.
  Localizer(int rows, int cols);
  ~Localizer();

  Localizer(const Localizer&) = delete;
  Localizer& operator=(const Localizer&) = delete;

  // Counts every depth of the frame that lies in the working range into its
  // pixel's histogram (8-bit counts: 255 + 1 wraps to 0).
  void AddToModel(const cv::Mat* depth);
  // Smooths every histogram with the 3-tap kernel (1/4, 1/2, 1/4) and takes the
  // first bin of the highest smoothed count as that pixel's background depth.
  // The histograms stay smoothed.
  void MakeModel();
  // Sets to kBkgDepth, in place, every pixel outside the working range or
  // within kTolerance of its background depth.
  void RemoveBackground(cv::Mat* depth);
  // Writes bkg_mat to bkg_fname as a 16-bit single-channel PNG.
  void WriteBackground();
  // Replaces bkg_mat with the background stored in bkg_fname. A missing or
  // unreadable file, or one that is not a 16-bit single-channel image of the
  // model's size, stops the process with a message naming the file.
  void ReadBackground();
  // Writes the histogram of pixel (row, col) to "hist.csv": one "depth,count"
  // line per bin, then an empty line.
  void PrintHistogram(int row, int col);

  // Keeps the largest region (area above kMinMouseArea, holes included) of the
  // pixels that are not kBkgDepth; everything else becomes kBkgDepth. Takes
  // ownership of `depth` (created with new) and deletes it; returns a new image
  // the caller owns. `rect` becomes the region's bounding box, and keeps its
  // value when no region qualifies.
  // This raw-pointer form is part of the system's interface (the live
  // program hands its frames over this way).
  cv::Mat* ExtractMouse(cv::Mat* depth, cv::Rect& rect);
  // The same with the ownership in the types: the frame is consumed, the
  // returned image is the caller's.
  std::unique_ptr<cv::Mat> ExtractMouse(std::unique_ptr<cv::Mat> depth, cv::Rect& rect);
  // The largest region enclosing strictly more than min_area square pixels,
  // as ExtractMouse (which is this with kMinMouseArea). *area becomes its area
  // (0 when no region qualifies; `rect` then keeps its value).
  std::unique_ptr<cv::Mat> ExtractRegion(std::unique_ptr<cv::Mat> depth, double min_area, cv::Rect& rect,
                                         double* area);
  // RemoveBackground, then ExtractMouse, with the same ownership contract.
  cv::Mat* Process(cv::Mat* depth, cv::Rect& rect);

  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // Path of the stored background, relative to the working directory.
  std::string bkg_fname;
  // Background depth of every pixel, rows x cols, CV_16UC1.
  cv::Mat bkg_mat;
  // Histogram of pixel (r, c) at r * cols + c: a 1 x kBinNum CV_8UC1 header
  // over hist_block_, bin b counting depth kMinDepth + b. The headers do not
  // own their data: they are valid as long as this Localizer.
  std::vector<cv::Mat> hist_vec;

 private:
  int rows_;
  int cols_;
  // All histograms in one allocation: (rows * cols) x kBinNum, CV_8UC1.
  cv::Mat hist_block_;
};

#endif  // MOUSE_POSE_LOCALIZATION_LOCALIZER_H_
