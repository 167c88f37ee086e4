#include "measures/measures.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "measures/measures_testutil.h"
#include "measures/summary.h"
#include "measures/time_base.h"

namespace {

using testing_util::MakeRow;

constexpr double kPi = 3.14159265358979323846;

// A constant-speed circle: speed, heading, angular speed, length, distance.
TEST(MeasuresTest, ConstantSpeedCircle) {
  const double radius = 150, speed = 200;  // mm, mm/s
  const double omega = speed / radius;     // rad/s, counter-clockwise in image axes (towards +Y)
  std::vector<Tracking::TrackedFrame> rows;
  for (int f = 100; f < 400; ++f) {
    const double a = omega * Measures::FrameTime(f);
    rows.push_back(MakeRow(f, static_cast<float>(radius * std::cos(a)), static_cast<float>(radius * std::sin(a)),
                           static_cast<float>((a + kPi / 2) * 180 / kPi)));
  }
  const Measures::Arena arena = testing_util::TestArena();
  const Measures::MeasureOptions options;
  const auto m = Measures::ComputeMeasures(rows, {}, &arena, options);
  ASSERT_EQ(m.size(), rows.size());
  for (size_t i = 0; i < m.size(); ++i) {
    const double a = omega * m[i].time_s;
    EXPECT_NEAR(m[i].speed_mm_s, speed, 0.005 * speed) << i;
    EXPECT_NEAR(m[i].angular_speed_deg_s, omega * 180 / kPi, 0.01 * omega * 180 / kPi) << i;
    const double heading_error = std::remainder(m[i].heading_deg - (a + kPi / 2) * 180 / kPi, 360.0);
    EXPECT_NEAR(heading_error, 0, 0.05) << i;
    EXPECT_NEAR(m[i].x_mm, radius * std::cos(a), 1e-3) << i;
    EXPECT_NEAR(m[i].body_length_mm, testing_util::kTestBodyLength, 1e-3);
    EXPECT_NEAR(m[i].wall_distance_mm, testing_util::kTestArenaHalf - std::max(std::abs(m[i].x_mm), std::abs(m[i].y_mm)), 1e-2);
    EXPECT_EQ(m[i].in_centre, 1);  // radius 150 lies within the centre half of a 600 mm arena
    EXPECT_EQ(m[i].rearing, 0);
  }
  const Measures::RecordingSummary s = Measures::Summarize(rows, m, &arena, options, 0.1f);
  EXPECT_NEAR(s.distance_mm, speed * (rows.size() - 1) / Measures::kFrameRate, 0.001 * s.distance_mm);
  EXPECT_NEAR(s.duration_s, rows.size() / Measures::kFrameRate, 1e-9);
  EXPECT_NEAR(s.mean_speed_mm_s, speed, 0.005 * speed);
  EXPECT_NEAR(s.moving_time_s, s.duration_s, 1e-9);
  EXPECT_NEAR(s.centre_time_s, s.duration_s, 1e-9);
  EXPECT_EQ(s.wall_time_s, 0);
  EXPECT_EQ(s.rears, 0);
  EXPECT_EQ(s.missing_share, 0);
}

// Walk, pause, walk: no speed while paused, no distance added by the pause.
TEST(MeasuresTest, PauseHasNoSpeed) {
  std::vector<Tracking::TrackedFrame> rows;
  const float step = 3;  // mm per frame: 90 mm/s
  float x = -200;
  for (int f = 0; f < 90; ++f) {
    const bool paused = f >= 30 && f < 60;
    if (!paused && f > 0) x += step;
    rows.push_back(MakeRow(f, x, 250, 0));  // 50 mm from the wall at +Y
  }
  const Measures::Arena arena = testing_util::TestArena();
  const Measures::MeasureOptions options;
  const auto m = Measures::ComputeMeasures(rows, {}, &arena, options);
  for (int f = 31; f < 59; ++f) EXPECT_EQ(m[f].speed_mm_s, 0) << f;
  EXPECT_NEAR(m[10].speed_mm_s, step * Measures::kFrameRate, 1e-3);
  EXPECT_NEAR(m[10].wall_distance_mm, 50, 1e-3);
  EXPECT_EQ(m[10].in_centre, 0);
  const Measures::RecordingSummary s = Measures::Summarize(rows, m, &arena, options, 0.1f);
  EXPECT_NEAR(s.distance_mm, step * 59, 1e-2);
  EXPECT_NEAR(s.moving_time_s, 60 / Measures::kFrameRate, 1.01 / Measures::kFrameRate);  // the pause's edges
  EXPECT_EQ(s.wall_time_s, 0);  // 50 mm is not closer than the 50 mm zone
}

// A rear: detected over its frames, counted once, a one-frame dip inside it
// bridged; a one-frame blip is not a rear.
TEST(MeasuresTest, RearIsDetectedAndBlipIsNot) {
  std::vector<Tracking::TrackedFrame> rows;
  std::vector<Measures::Silhouette> shapes;
  for (int f = 0; f < 120; ++f) {
    const bool rear = (f >= 40 && f < 70 && f != 55) || f == 100;
    rows.push_back(MakeRow(f, 0, 0, 30, rear ? 60.0f : 0.0f));
    shapes.push_back(testing_util::MakeShape(rear));
  }
  const Measures::Arena arena = testing_util::TestArena();
  const Measures::MeasureOptions options;
  const auto m = Measures::ComputeMeasures(rows, shapes, &arena, options);
  for (int f = 0; f < 120; ++f) EXPECT_EQ(m[f].rearing, f >= 40 && f < 70 ? 1 : 0) << f;
  EXPECT_EQ(m[50].back_height_mm, testing_util::kTestRearHeight);
  EXPECT_EQ(m[10].area_mm2, 2500);
  EXPECT_NEAR(m[50].body_length_mm, testing_util::kTestBodyLength, 1e-3);
  const Measures::RecordingSummary s = Measures::Summarize(rows, m, &arena, options, 0.1f);
  EXPECT_EQ(s.rears, 1);
  EXPECT_NEAR(s.rear_time_s, 1.0, 1e-9);
}

// A joint missing for a while: the centroid borrows its place from the
// nearest complete frame and stays on the path; with most of the body
// missing, or no mouse, the measures are empty and the frame counts as missing.
TEST(MeasuresTest, MissingJoints) {
  std::vector<Tracking::TrackedFrame> rows;
  for (int f = 0; f < 8; ++f) rows.push_back(MakeRow(f, 3.0f * f, 0, 0));
  for (int f = 1; f <= 4; ++f) rows[f].joints[Measures::TopIndex(6)].found = false;  // the tail base
  for (int j : {0, 1, 2, 3, 4, 5}) rows[5].joints[Measures::TopIndex(j)].found = false;
  rows[6].has_mouse = false;
  const auto m = Measures::ComputeMeasures(rows, {}, nullptr, Measures::MeasureOptions());
  for (int f = 1; f <= 4; ++f) {
    EXPECT_NEAR(m[f].x_mm, 3.0f * f, 1e-4) << f;
    EXPECT_TRUE(std::isnan(m[f].heading_deg)) << f;  // it needs the tail base
    EXPECT_TRUE(std::isnan(m[f].body_length_mm)) << f;
  }
  EXPECT_NEAR(m[2].speed_mm_s, 90, 1e-2);
  EXPECT_TRUE(std::isnan(m[5].x_mm));
  EXPECT_TRUE(std::isnan(m[6].x_mm));
  EXPECT_TRUE(std::isnan(m[7].speed_mm_s));  // no neighbour with a centroid
  EXPECT_TRUE(std::isnan(m[0].wall_distance_mm));  // no arena
  const auto s = Measures::Summarize(rows, m, nullptr, Measures::MeasureOptions(), 0.1f);
  EXPECT_NEAR(s.missing_share, 2.0 / 8, 1e-9);
  EXPECT_TRUE(std::isnan(s.arena_width_mm));
}

TEST(MeasuresTest, OptionsOutOfRangeAreNamed) {
  struct Case {
    Measures::MeasureOptions options;
    const char* words;
  };
  std::vector<Case> cases(4);
  cases[0].options.rear_height_ratio = 0.9f, cases[0].words = "ratio 0.9";
  cases[1].options.centre_fraction = 1, cases[1].words = "centre fraction 1";
  cases[2].options.rear_min_frames = 0, cases[2].words = "shortest rear 0";
  cases[3].options.moving_speed_mm_s = NAN, cases[3].words = "moving speed nan";
  for (const Case& c : cases) EXPECT_NE(Measures::CheckMeasureOptions(c.options).find(c.words), std::string::npos) << c.words;
  EXPECT_EQ(Measures::CheckMeasureOptions(Measures::MeasureOptions()), "");
}

}  // namespace
