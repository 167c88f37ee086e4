/*
 * Tests the report at three levels: the Base64 encoder on known pairs, the escaping of a
 * hostile-looking title, and the finished page as rendered by a real browser. The last one
 * analyses a synthetic recording, takes a screenshot with headless Chromium and counts pixels near
 * each plot's colour.
 */
#include "reports/html_report.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "reports/reports_testutil.h"
#include "util/test_config.h"

namespace {

namespace fs = std::filesystem;

TEST(HtmlReportTest, Base64OfTheStandardsExamples) {
  // The lengths cover all three remainders after division by 3. The last case has bytes above 127
  // and reaches '/', index 63.
  const std::pair<std::string, std::string> cases[] = {{"", ""},         {"f", "Zg=="},     {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Reports::Base64(std::vector<unsigned char>(text.begin(), text.end())), expected) << text;
  }
}

TEST(HtmlReportTest, OutsideTextIsEscaped) {
  Reports::ReportContent content;
  content.title = "cage <1> & \"2\"";
  content.status = "ok";
  const std::string html = Reports::ReportHtml(content);
  EXPECT_NE(html.find("cage &lt;1&gt; &amp; &quot;2&quot;"), std::string::npos);
  // The title appears in both the title element and the heading; finding the escaped form proves
  // only one of them, so the raw form must be absent everywhere.
  EXPECT_EQ(html.find("<1>"), std::string::npos);
}

// Pixels of the screenshot within `tolerance` of a BGR colour.
int CountColour(const cv::Mat& image, const cv::Vec3b& bgr, int tolerance) {
  int n = 0;
  for (auto it = image.begin<cv::Vec3b>(); it != image.end<cv::Vec3b>(); ++it) {
    // Each channel is compared on its own, as an int, so a difference below zero does not wrap.
    if (std::abs((*it)[0] - bgr[0]) <= tolerance && std::abs((*it)[1] - bgr[1]) <= tolerance &&
        std::abs((*it)[2] - bgr[2]) <= tolerance) {
      ++n;
    }
  }
  return n;
}

// The report as a browser shows it: headless Chromium, offline, a screenshot
// in which each plot's own colours appear.
TEST(HtmlReportTest, ChromiumShowsEveryPlot) {
  // A missing browser fails the test instead of skipping it.
  ASSERT_EQ(std::system("command -v chromium >/dev/null 2>&1"), 0)
      << "chromium is not installed (scripts/install-deps installs it)";
  nlohmann::json summary;
  bool ok = false;
  std::string error;
  std::vector<Measures::Silhouette> shapes;
  const auto rows = testing_util::CircleWalk(600, &shapes);
  const std::string dir = testing_util::AnalysedRecording(rows, shapes, &summary, &ok, &error);
  ASSERT_TRUE(ok) << error;
  std::ifstream html_file(dir + "/report.html");
  std::stringstream html;
  html << html_file.rdbuf();
  EXPECT_EQ(html.str().find("http"), std::string::npos) << "the report must not fetch anything";

  // A fresh profile keeps this run apart from any other Chromium settings or instance of the same
  // user.
  const std::string profile = testing_util::MakeTempDir(), shot = dir + "/shot.png";
  const std::string command =
      "timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
      "--disable-background-networking --disable-component-update --disable-sync --user-data-dir=" + profile +
      " --screenshot=" + shot + " --window-size=1700,1500 file://" + fs::absolute(dir + "/report.html").string() +
      " >" + dir + "/chromium.log 2>&1";
  // std::system returns a wait status, not an exit code, hence the macros. If the browser hangs,
  // timeout stops it after 120 s and exits with 124, which fails here.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "chromium failed, see " << dir << "/chromium.log";
  const cv::Mat image = cv::imread(shot, cv::IMREAD_COLOR);
  ASSERT_FALSE(image.empty()) << shot;
  struct Plot {
    const char* name;
    cv::Vec3b bgr;
    int min_pixels;
  };
  const Plot plots[] = {
      {"rearing bars", {60, 140, 30}, 400},
      {"speed line", {160, 80, 20}, 100},
      {"trajectory's late (yellow) path", {37, 231, 253}, 15},
      {"occupancy's hottest (pale yellow) cells", {164, 255, 252}, 20},
  };
  // The tolerance lets in pixels blended at edges: for the rearing bars it accepts blue 20 to 100,
  // green 100 to 180 and red up to 70. The minimum counts differ because a thin line covers far
  // fewer pixels than a bar.
  for (const Plot& p : plots) EXPECT_GE(CountColour(image, p.bgr, 40), p.min_pixels) << p.name << " in " << shot;
  fs::remove_all(profile);
}

}  // namespace
