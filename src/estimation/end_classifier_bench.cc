// The body models on one body of about 1,200 points (the demo mouse's size at
// 820 mm): the end classifier's verdict (both readings' measures and scores),
// the height model's heights of its joints and the curl model's judgement of
// it. The demo forest's models when scripts/make-demo-data has trained them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

#include "estimation/curl_model.h"
#include "estimation/end_classifier.h"
#include "estimation/height_model.h"

namespace {

std::vector<Ogre::Vector3> BenchBody() {
  std::vector<Ogre::Vector3> points;
  for (float a = -45; a <= 45; a += 1.4f) {
    const float half_width = 14 * std::cos(a / 60);
    for (float b = -half_width; b <= half_width; b += 1.4f) points.emplace_back(a, 25 - 800, b);
  }
  return points;
}

// The demo forest's file `name`, or empty (the benchmark skipped) without one.
std::string DemoModelFile(const char* name, benchmark::State& state) {
  const std::string path = std::string(MP_SOURCE_DIR) + "/data/generated/synthetic/forest/" + name;
  if (std::filesystem::is_regular_file(path)) return path;
  state.SkipWithError((std::string("no demo ") + name + " (run scripts/make-demo-data)").c_str());
  return std::string();
}

void BM_EndClassifierHeadScore(benchmark::State& state) {
  const std::string path = DemoModelFile("end_classifier.yml", state);
  if (path.empty()) return;
  const std::unique_ptr<EndSplit::EndClassifier> classifier = EndSplit::EndClassifier::Load(path);
  const std::vector<Ogre::Vector3> points = BenchBody();
  const EndSplit::BodyAxis axis = EndSplit::FindBodyAxis(points);
  for (auto _ : state) benchmark::DoNotOptimize(classifier->HeadScore(axis, points, 820));
  state.counters["points"] = static_cast<double>(points.size());
}
BENCHMARK(BM_EndClassifierHeadScore)->Unit(benchmark::kMicrosecond);

// The bench body as the models see it, with joints spread along it.
struct BenchView {
  BenchView() : points(BenchBody()), axis(EndSplit::FindBodyAxis(points)), body{&axis, &points, 820, 1} {
    for (int j = 0; j < kJointNum; ++j) joints[j] = Ogre::Vector3(-40.0f + 3 * j, 20 - 800, 0);
  }
  const std::vector<Ogre::Vector3> points;
  const EndSplit::BodyAxis axis;
  const JointHeight::BodyView body;
  Ogre::Vector3 joints[kJointNum];
};

void BM_HeightModelPlace(benchmark::State& state) {
  const std::string path = DemoModelFile("height_model.yml", state);
  if (path.empty()) return;
  const std::unique_ptr<JointHeight::HeightModel> model = JointHeight::HeightModel::Load(path);
  BenchView view;
  for (auto _ : state) {
    model->Place(view.body, false, view.joints);
    benchmark::DoNotOptimize(view.joints);
  }
}
BENCHMARK(BM_HeightModelPlace)->Unit(benchmark::kMicrosecond);

// A straight body: measured and judged, its joints left (the cost of every frame).
void BM_CurlModelPlace(benchmark::State& state) {
  const std::string path = DemoModelFile("curl_model.yml", state);
  if (path.empty()) return;
  const std::unique_ptr<CurledHead::CurlModel> model = CurledHead::CurlModel::Load(path);
  BenchView view;
  for (auto _ : state) benchmark::DoNotOptimize(model->Place(view.body, view.joints));
}
BENCHMARK(BM_CurlModelPlace)->Unit(benchmark::kMicrosecond);

}  // namespace
