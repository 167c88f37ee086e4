/*
 * Draws the four pictures of a recording, each on a fresh white BGR canvas. A drawing function
 * first gets its canvas and an Axes from FloorCanvas or StripCanvas, then paints the data through
 * Axes::Map, and lays ticks and labels on last. The floor plots use one scale for x and y, while
 * the strips have a fixed width and share their time range. Rows whose value is not finite are
 * left out of the drawing, and nothing is kept from one call to the next.
 */
#include "reports/plots.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "measures/time_base.h"

namespace Reports {

namespace {

// Channels are in OpenCV's BGR order, so the 220 of kRed is its red part.
const cv::Scalar kBlack(0, 0, 0), kGrey(150, 150, 150), kWhite(255, 255, 255), kRed(40, 40, 220);
constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kTextScale = 0.42;
// The blur in DrawOccupancy has a sigma of one bin, so a change here also changes the smoothing in
// mm.
constexpr double kOccupancyBinMm = 10;

// A plotting area and the data range it shows.
struct Axes {
  cv::Rect area;
  double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
  bool y_down = false;  // data y grows downwards, as floor coordinates do in the image

  // Linear and without clamping: data outside the range lands outside the area. x1 must differ
  // from x0 and y1 from y0, or the division fails. Image rows grow downwards, so y is flipped
  // unless y_down is set: in an area starting at row 28 and 148 high, y0 maps to row 176 and y1 to
  // row 28.
  cv::Point2f Map(double x, double y) const {
    const double fx = (x - x0) / (x1 - x0), fy = (y - y0) / (y1 - y0);
    return cv::Point2f(static_cast<float>(area.x + fx * area.width),
                       static_cast<float>(y_down ? area.y + fy * area.height : area.y + (1 - fy) * area.height));
  }
};

// A tick spacing of 1, 2 or 5 times a power of ten giving about `target` ticks.
double NiceStep(double range, int target) {
  // The floor of 1e-9 keeps log10 away from zero and negative ranges.
  const double raw = std::max(range, 1e-9) / target;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  // Takes the first candidate that reaches the raw spacing, so ticks are never closer than asked.
  // A range of 60 with target 8 gives raw 7.5 and power 1; 1, 2 and 5 fall short, so the step is
  // 10.
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

void Text(cv::Mat& img, const std::string& text, cv::Point at, const cv::Scalar& colour = kBlack) {
  cv::putText(img, text, at, kFont, kTextScale, colour, 1, cv::LINE_AA);
}

int TextWidth(const std::string& text) {
  int baseline = 0;
  return cv::getTextSize(text, kFont, kTextScale, 1, &baseline).width;
}

// One decimal below 10 in size, none from 10 up or at exactly zero: 7.5 stays "7.5", 150 becomes
// "150".
std::string Label(double v) { return cv::format(std::abs(v) >= 10 || v == 0 ? "%.0f" : "%.1f", v); }

void DrawAxes(cv::Mat& img, const Axes& ax, const std::string& xlabel, const std::string& ylabel, int y_ticks = 5) {
  cv::rectangle(img, ax.area, kBlack, 1);
  const double xs = NiceStep(ax.x1 - ax.x0, 8), ys = NiceStep(ax.y1 - ax.y0, y_ticks);
  // Starts at the first multiple of the step inside the range: from -166 with a step of 50,
  // ceil(-3.32) is -3 and the first tick is -150. The 1e-9 keeps a tick that falls on x1 when
  // repeated adding has rounded it slightly upwards.
  for (double x = std::ceil(ax.x0 / xs) * xs; x <= ax.x1 + 1e-9; x += xs) {
    const int px = cvRound(ax.Map(x, ax.y0).x);
    const int bottom = ax.area.y + ax.area.height;
    cv::line(img, {px, bottom}, {px, bottom + 4}, kBlack);
    Text(img, Label(x), {px - TextWidth(Label(x)) / 2, bottom + 17});
  }
  for (double y = std::ceil(ax.y0 / ys) * ys; y <= ax.y1 + 1e-9; y += ys) {
    const int py = cvRound(ax.Map(ax.x0, y).y);
    cv::line(img, {ax.area.x - 4, py}, {ax.area.x, py}, kBlack);
    // Shifted left by its own width, so labels of different lengths all end 8 pixels before the
    // axis.
    Text(img, Label(y), {ax.area.x - 8 - TextWidth(Label(y)), py + 5});
  }
  Text(img, xlabel, {ax.area.x + ax.area.width / 2 - TextWidth(xlabel) / 2, ax.area.y + ax.area.height + 36});
  Text(img, ylabel, {4, ax.area.y - 8});
}

// A vertical colour bar of `map` from lo (bottom) to hi (top), labelled.
void DrawColourBar(cv::Mat& img, const cv::Rect& rect, int map, double lo, double hi, const std::string& label) {
  cv::Mat ramp(rect.height, 1, CV_8UC1);
  // The top row gets 255 and the bottom row 0, which matches the upward y of the default Axes used
  // for the ticks below. The inner max avoids dividing by zero for a bar one pixel high.
  for (int r = 0; r < rect.height; ++r) ramp.at<uchar>(r, 0) = cv::saturate_cast<uchar>(255.0 * (rect.height - 1 - r) / std::max(1, rect.height - 1));
  cv::Mat colours;
  cv::applyColorMap(ramp, colours, map);
  cv::resize(colours, colours, rect.size(), 0, 0, cv::INTER_NEAREST);
  colours.copyTo(img(rect));
  cv::rectangle(img, rect, kBlack, 1);
  Axes ax;
  ax.area = rect;
  // An empty or reversed range is widened to 1, since Map divides by it. The x range keeps its
  // default 0 to 1, so only the y of Map matters here.
  ax.y0 = lo, ax.y1 = hi > lo ? hi : lo + 1;
  const double step = NiceStep(ax.y1 - ax.y0, 5);
  for (double v = std::ceil(ax.y0 / step) * step; v <= ax.y1 + 1e-9; v += step) {
    const int py = cvRound(ax.Map(0, v).y);
    cv::line(img, {rect.x + rect.width, py}, {rect.x + rect.width + 4, py}, kBlack);
    Text(img, Label(v), {rect.x + rect.width + 7, py + 5});
  }
  Text(img, label, {rect.x - 10, rect.y - 10});
}

// The floor range to show: the arena's outline, else the path, with a margin.
void FloorRange(const std::vector<Measures::FrameMeasures>& m, const Measures::Arena* arena, Axes* ax) {
  std::vector<cv::Point2f> points;
  if (arena != nullptr && arena->outline_mm.size() >= 3) {
    points = arena->outline_mm;
  } else {
    for (const auto& f : m) {
      if (std::isfinite(f.x_mm)) points.emplace_back(f.x_mm, f.y_mm);
    }
  }
  // Without an outline or a finite position, a 200 mm square around the origin is shown.
  if (points.empty()) points = {{-100, -100}, {100, 100}};
  const cv::Rect2f box = cv::boundingRect(points);
  // The constant 5 mm keeps both ranges above zero even for a single point. A box whose longer
  // side is 400 mm gets 21 mm on each side.
  const double pad = 0.04 * std::max(box.width, box.height) + 5;
  ax->x0 = box.x - pad, ax->x1 = box.x + box.width + pad;
  ax->y0 = box.y - pad, ax->y1 = box.y + box.height + pad;
  ax->y_down = true;
}

// A picture with a square-scaled floor plot and room for a colour bar.
cv::Mat FloorCanvas(const std::vector<Measures::FrameMeasures>& m, const Measures::Arena* arena, Axes* ax) {
  FloorRange(m, arena, ax);
  const int max_w = 620, max_h = 460;
  // The smaller ratio lets both sides fit while a millimetre stays equally long in x and y. A
  // range of 442 x 442 mm gives 1.40 and 1.04 pixels per mm; 1.04 wins and the area is 460 x 460.
  const double scale = std::min(max_w / (ax->x1 - ax->x0), max_h / (ax->y1 - ax->y0));
  // The margins hold the text: 70 on the left for y labels, 40 above for the title, 50 below for x
  // labels, and 120 on the right for the colour bar with its labels.
  ax->area = cv::Rect(70, 40, cvRound(scale * (ax->x1 - ax->x0)), cvRound(scale * (ax->y1 - ax->y0)));
  return cv::Mat(ax->area.y + ax->area.height + 50, ax->area.x + ax->area.width + 120, CV_8UC3, kWhite);
}

// The centre zone is the outline shrunk towards centre_mm: with a fraction of 0.5, a corner 200 mm
// away is drawn at 100 mm. A fraction of 0 draws the walls alone. The test for a usable outline is
// the same as in FloorRange.
void DrawOutline(cv::Mat& img, const Axes& ax, const Measures::Arena* arena, float fraction, const cv::Scalar& colour) {
  if (arena == nullptr || arena->outline_mm.size() < 3) return;
  std::vector<cv::Point> walls, centre;
  for (const cv::Point2f& p : arena->outline_mm) {
    walls.push_back(ax.Map(p.x, p.y));
    const cv::Point2f q = arena->centre_mm + (p - arena->centre_mm) * fraction;
    centre.push_back(ax.Map(q.x, q.y));
  }
  cv::polylines(img, walls, true, colour, 2, cv::LINE_AA);
  if (fraction > 0) cv::polylines(img, centre, true, kGrey, 1, cv::LINE_AA);
}

// Rounds t from 0..1 to one of the table's 256 entries, so 0.5 gives entry 128; values outside are
// clamped to the ends.
cv::Vec3b Viridis(const cv::Mat& lut, double t) {
  return lut.at<cv::Vec3b>(0, std::clamp(static_cast<int>(t * 255 + 0.5), 0, 255));
}

// Time range shown by the strips and the colour bar.
void TimeRange(const std::vector<Measures::FrameMeasures>& m, double* t0, double* t1) {
  *t0 = m.empty() ? 0 : m.front().time_s;
  *t1 = m.empty() ? 1 : std::max(m.back().time_s, *t0 + 1.0 / Measures::kFrameRate);
}

// Rows must be in time order, as TimeRange reads only the first and last; it keeps the range at
// least one frame long, so Map can divide by it. A height of 220 leaves 148 rows for the plot.
cv::Mat StripCanvas(int height, const std::vector<Measures::FrameMeasures>& m, double y0, double y1, Axes* ax) {
  TimeRange(m, &ax->x0, &ax->x1);
  ax->y0 = y0, ax->y1 = y1;
  ax->area = cv::Rect(70, 28, 880, height - 28 - 44);
  return cv::Mat(height, 980, CV_8UC3, kWhite);
}

}  // namespace

cv::Mat DrawTrajectory(const std::vector<Measures::FrameMeasures>& m, const Measures::Arena* arena,
                       float centre_fraction) {
  Axes ax;
  cv::Mat img = FloorCanvas(m, arena, &ax);
  cv::rectangle(img, ax.area, cv::Scalar(245, 245, 245), cv::FILLED);
  DrawOutline(img, ax, arena, centre_fraction, kBlack);
  // All 256 colours are made once, so a segment needs only a table lookup.
  cv::Mat ramp(1, 256, CV_8UC1), lut;
  for (int i = 0; i < 256; ++i) ramp.at<uchar>(0, i) = static_cast<uchar>(i);
  cv::applyColorMap(ramp, lut, cv::COLORMAP_VIRIDIS);
  double t0, t1;
  TimeRange(m, &t0, &t1);
  for (size_t i = 1; i < m.size(); ++i) {
    // Two rows are joined only when both have a position and their frames are adjacent. Frames 10
    // and 12 leave a break instead of a line through places that were not measured.
    if (!std::isfinite(m[i].x_mm) || !std::isfinite(m[i - 1].x_mm) || m[i].frame - m[i - 1].frame > 1) continue;
    const cv::Vec3b c = Viridis(lut, (m[i].time_s - t0) / (t1 - t0));
    cv::line(img, ax.Map(m[i - 1].x_mm, m[i - 1].y_mm), ax.Map(m[i].x_mm, m[i].y_mm), cv::Scalar(c[0], c[1], c[2]), 2,
             cv::LINE_AA);
  }
  DrawAxes(img, ax, "x (mm)", "y (mm)");
  Text(img, "centroid path; black: walls, grey: centre zone", {ax.area.x, 18});
  DrawColourBar(img, cv::Rect(ax.area.x + ax.area.width + 30, ax.area.y + 10, 18, ax.area.height - 20),
                cv::COLORMAP_VIRIDIS, t0, t1, "time (s)");
  return img;
}

cv::Mat DrawOccupancy(const std::vector<Measures::FrameMeasures>& m, const Measures::Arena* arena) {
  Axes ax;
  cv::Mat img = FloorCanvas(m, arena, &ax);
  const int cols = std::max(1, static_cast<int>(std::ceil((ax.x1 - ax.x0) / kOccupancyBinMm)));
  const int rows = std::max(1, static_cast<int>(std::ceil((ax.y1 - ax.y0) / kOccupancyBinMm)));
  cv::Mat seconds(rows, cols, CV_32FC1, cv::Scalar(0));
  for (const auto& f : m) {
    if (!std::isfinite(f.x_mm)) continue;
    // Each frame adds its own duration to one cell: a position 25 mm past x0 falls in column 2.
    // The bounds test is needed because axes fitted to the arena's outline can leave a centroid
    // outside the grid.
    const int c = static_cast<int>((f.x_mm - ax.x0) / kOccupancyBinMm), r = static_cast<int>((f.y_mm - ax.y0) / kOccupancyBinMm);
    if (r >= 0 && r < rows && c >= 0 && c < cols) seconds.at<float>(r, c) += static_cast<float>(1.0 / Measures::kFrameRate);
  }
  cv::GaussianBlur(seconds, seconds, cv::Size(0, 0), 1.0);  // a 10 mm spread: the centroid's own uncertainty
  double top = 0;
  cv::minMaxLoc(seconds, nullptr, &top);
  cv::Mat scaled, colours;
  // The fullest cell, measured after the blur, becomes 255. With no time anywhere the factor is 0,
  // which avoids a division by zero and gives the lowest colour throughout.
  seconds.convertTo(scaled, CV_8UC1, top > 0 ? 255.0 / top : 0);
  cv::applyColorMap(scaled, colours, cv::COLORMAP_INFERNO);
  // Row 0 holds the smallest y and y_down puts that at the top, so the map needs no flip.
  cv::resize(colours, colours, ax.area.size(), 0, 0, cv::INTER_NEAREST);
  colours.copyTo(img(ax.area));
  DrawOutline(img, ax, arena, 0, kWhite);
  DrawAxes(img, ax, "x (mm)", "y (mm)");
  Text(img, cv::format("time spent per %.0f mm square of floor", kOccupancyBinMm), {ax.area.x, 18});
  DrawColourBar(img, cv::Rect(ax.area.x + ax.area.width + 30, ax.area.y + 10, 18, ax.area.height - 20),
                cv::COLORMAP_INFERNO, 0, std::max(top, 1e-3), "s");
  return img;
}

cv::Mat DrawSpeedStrip(const std::vector<Measures::FrameMeasures>& m, float moving_speed_mm_s) {
  std::vector<float> speeds;
  for (const auto& f : m) {
    if (std::isfinite(f.speed_mm_s)) speeds.push_back(f.speed_mm_s);
  }
  // At least twice the threshold, so the red line stays in the lower half even if the animal
  // hardly moved.
  double top = 2.0 * moving_speed_mm_s + 1;
  if (!speeds.empty()) {  // the 99th percentile: one wild frame should not flatten the rest
    // For 1000 speeds this is index 989. nth_element puts the right value there without a full
    // sort; it reorders the list, which is not used again.
    auto p99 = speeds.begin() + static_cast<long>(0.99 * (speeds.size() - 1));
    std::nth_element(speeds.begin(), p99, speeds.end());
    top = std::max(top, 1.1 * *p99);
  }
  Axes ax;
  cv::Mat img = StripCanvas(220, m, 0, top, &ax);
  cv::rectangle(img, ax.area, cv::Scalar(245, 245, 245), cv::FILLED);
  cv::line(img, ax.Map(ax.x0, moving_speed_mm_s), ax.Map(ax.x1, moving_speed_mm_s), kRed, 1, cv::LINE_AA);
  const cv::Rect clip = ax.area;
  for (size_t i = 1; i < m.size(); ++i) {
    if (!std::isfinite(m[i].speed_mm_s) || !std::isfinite(m[i - 1].speed_mm_s) || m[i].frame - m[i - 1].frame > 1) continue;
    // Speeds above the top are drawn along the upper edge rather than left out.
    cv::Point a = ax.Map(m[i - 1].time_s, std::min<double>(m[i - 1].speed_mm_s, top));
    cv::Point b = ax.Map(m[i].time_s, std::min<double>(m[i].speed_mm_s, top));
    if (cv::clipLine(clip, a, b)) cv::line(img, a, b, cv::Scalar(160, 80, 20), 1, cv::LINE_AA);
  }
  DrawAxes(img, ax, "time (s)", "speed (mm/s)");
  Text(img, cv::format("red: moving threshold %.0f mm/s", moving_speed_mm_s), {ax.area.x + 200, ax.area.y - 8}, kRed);
  return img;
}

cv::Mat DrawRearingStrip(const std::vector<Measures::FrameMeasures>& m) {
  Axes ax;
  cv::Mat img = StripCanvas(130, m, 0, 1, &ax);
  cv::rectangle(img, ax.area, cv::Scalar(245, 245, 245), cv::FILLED);
  // Each rearing frame is a bar one frame long centred on its time, so consecutive frames join
  // into one block.
  const double half_frame = 0.5 / Measures::kFrameRate;
  for (const auto& f : m) {
    if (!f.rearing) continue;
    const cv::Point2f a = ax.Map(f.time_s - half_frame, 1), b = ax.Map(f.time_s + half_frame, 0);
    // The right edge stops a pixel short of where the next bar begins, but never left of the bar's
    // own start, so a frame stays visible when many share one column.
    cv::rectangle(img, cv::Point(cvFloor(a.x), cvRound(a.y)), cv::Point(std::max(cvFloor(a.x), cvCeil(b.x) - 1), cvRound(b.y)),
                  cv::Scalar(60, 140, 30), cv::FILLED);
  }
  // One tick asked for over a range of 1 gives a step of 1, so only 0 and 1 are labelled.
  DrawAxes(img, ax, "time (s)", "rearing", 1);
  return img;
}

}  // namespace Reports
