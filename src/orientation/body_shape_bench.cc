// The per-frame cost of the head-end evidence: measuring the body of a
// rendered mouse of the demo recording's size (about 1,400 pixels) and
// weighing the cues.
#include <benchmark/benchmark.h>

#include "orientation/body_shape.h"
#include "orientation/evidence.h"
#include "orientation/mouse_shape_testutil.h"

namespace {

void BM_FrameEvidence(benchmark::State& state) {
  testing_util::MouseShape shape;
  shape.scale = 1.45f;
  shape.heading = 0.6f;
  shape.tail_px = 4;
  cv::Rect box;
  const cv::Mat depth = testing_util::RenderMouse(shape, &box);
  const cv::Mat floor = testing_util::FloorDepth(shape);
  Orientation::ForestEnds ends;
  ends.nose_found = ends.tail_base_found = true;
  ends.nose_mm = cv::Point3f(30, 20, 790);
  ends.tail_base_mm = cv::Point3f(-30, -20, 800);
  for (auto _ : state) {
    const Orientation::BodyShape body =
        Orientation::MeasureBody(depth, testing_util::kNotMouse, box, floor, testing_util::TestCamera());
    benchmark::DoNotOptimize(Orientation::WeighEvidence(0, body, ends));
  }
}
BENCHMARK(BM_FrameEvidence)->Unit(benchmark::kMicrosecond);

}  // namespace
