// The fingerprint rules: any change to what tracking reads (a frame, the
// forest, the configuration, the options) changes it; reading it again
// without a change does not.
#include "tracking/input_fingerprint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "cluster/cluster_testutil.h"
#include "tracking/blob_recording_testutil.h"
#include "util/config.h"
#include "util/test_config.h"

namespace Tracking {
namespace {

namespace fs = std::filesystem;

// One row of the rule table: a single change to the inputs and whether the fingerprint must notice
// it. Rows expecting false matter as much as the others, since a fingerprint that shifted without
// cause would make finished recordings be tracked again.
struct Change {
  const char* what;
  bool changes_fingerprint;
  // Gets the options by pointer so that a row can alter them or point them at another file; forest
  // files are reached through Config() instead.
  std::function<void(const std::string& recording, TrackOptions* options)> apply;
};

// The temporary stream closes at the end of the statement, so the added bytes are in the file
// before the next fingerprint is taken.
void Append(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::app) << text; }

class InputFingerprintTest : public ::testing::TestWithParam<Change> {};

TEST_P(InputFingerprintTest, ChangesExactlyWhenAnInputChanges) {
  // With two trees the forest hash reads tree indices 0 and 1, so the row that appends to tree 1
  // touches a file that counts.
  const std::string data = testing_util::LoadTestConfig({{"tree_num", "2"}});
  testing_util::WriteTinyForest();
  const std::string recording = data + "/cage";
  testing_util::WriteBlobRecording(recording, 3);
  TrackOptions options;
  options.config_path = testing_util::WriteConfig(data);
  // Everything the fingerprint reads has to be in place by here, because anything written later
  // would look like part of the row's change.
  const nlohmann::json before = InputFingerprint(recording, options);
  // A missing key yields 0, which differs from kResultsVersion, so leaving the version out fails
  // here too.
  EXPECT_EQ(kResultsVersion, before.value("results_version", 0));
  GetParam().apply(recording, &options);
  const nlohmann::json after = InputFingerprint(recording, options);
  EXPECT_EQ(GetParam().changes_fingerprint, before != after) << before.dump(1) << "\n" << after.dump(1);
  // Stores the first fingerprint as a completed run would, to check that the up-to-date decision
  // agrees with the plain comparison above.
  nlohmann::json summary = {{"status", "ok"}, {"fingerprint", before}};
  EXPECT_EQ(!GetParam().changes_fingerprint, TrackedFromSameInputs(summary, after));
}

const Change kChanges[] = {
    {"nothing", false, [](const std::string&, TrackOptions*) {}},
    {"the same times set again", false,
     [](const std::string& rec, TrackOptions*) {
       // Writes back the modification time just read. The listing holds only name, size and
       // modification time, so it stays equal.
       fs::last_write_time(rec + "/depth_00001.png", fs::last_write_time(rec + "/depth_00001.png"));
     }},
    {"a frame touched", true,
     [](const std::string& rec, TrackOptions*) {
       const std::string frame = rec + "/depth_00001.png";
       // Size and content stay as they were; the later time alone must count, as recording files
       // are not hashed.
       fs::last_write_time(frame, fs::last_write_time(frame) + std::chrono::seconds(5));
     }},
    {"a frame rewritten to another size", true,
     [](const std::string& rec, TrackOptions*) { Append(rec + "/color_00002.png", "x"); }},
    {"a frame added", true,
     [](const std::string& rec, TrackOptions*) { fs::copy_file(rec + "/depth_00002.png", rec + "/depth_00003.png"); }},
    {"a frame removed", true, [](const std::string& rec, TrackOptions*) { fs::remove(rec + "/color_00002.png"); }},
    {"a tree of the forest retrained", true,
     [](const std::string&, TrackOptions*) {
       // One extra byte is enough, since tree files are hashed whole.
       Append(Utility::AddToStr(Config()->tree_fpath.c_str(), Config()->test_sub_num, 1), "\1");
     }},
    {"an end classifier trained beside the trees", true,
     [](const std::string&, TrackOptions*) { testing_util::WriteTextFile(Config()->end_classifier_fpath, "a"); }},
    {"a height model fitted beside the trees", true,
     [](const std::string&, TrackOptions*) { testing_util::WriteTextFile(Config()->height_model_fpath, "a"); }},
    {"a curl model fitted beside the trees", true,
     [](const std::string&, TrackOptions*) { testing_util::WriteTextFile(Config()->curl_model_fpath, "a"); }},
    {"the forest's tests changed", true,
     [](const std::string&, TrackOptions*) { testing_util::WriteTextFile(Config()->btests_fpath, "A 0 0 2 0\n"); }},
    {"the configuration edited", true,
     [](const std::string&, TrackOptions* o) { Append(o->config_path, "; a comment\n"); }},
    {"another configuration file with the same contents", false,
     [](const std::string&, TrackOptions* o) {
       // Only the configuration's bytes enter the fingerprint, not its path, so a copy under
       // another name must match.
       const std::string copy = o->config_path + ".copy";
       fs::copy_file(o->config_path, copy);
       o->config_path = copy;
     }},
    {"the orientation pass off", true, [](const std::string&, TrackOptions* o) { o->orientation_pass = false; }},
};

INSTANTIATE_TEST_SUITE_P(Rules, InputFingerprintTest, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) {
                           std::string name;
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs unique names, so descriptions must still differ after the
                           // replacement: "the forest's tests changed" becomes
                           // the_forest_s_tests_changed.
                           for (const char* c = info.param.what; *c; ++c) name += isalnum(*c) ? *c : '_';
                           return name;
                         });

TEST(TrackedFromSameInputsTest, OnlyACompleteRunWithTheFingerprintCounts) {
  // Fingerprints are compared as whole JSON values, so a single key is enough to stand for one.
  const nlohmann::json fp = {{"forest_sha256", "ab"}};
  EXPECT_TRUE(TrackedFromSameInputs({{"status", "ok"}, {"fingerprint", fp}}, fp));
  EXPECT_FALSE(TrackedFromSameInputs({{"status", "interrupted"}, {"fingerprint", fp}}, fp));
  EXPECT_FALSE(TrackedFromSameInputs({{"status", "failed"}, {"fingerprint", fp}}, fp));
  EXPECT_FALSE(TrackedFromSameInputs({{"status", "ok"}}, fp));  // from before fingerprints were kept
  // From a program that computed other results: its fingerprint has no or another results version.
  nlohmann::json older = fp, newer = fp;
  newer["results_version"] = kResultsVersion;
  // Differs from newer in this one number, 5 against 6, so nothing else can cause the mismatch.
  older["results_version"] = kResultsVersion - 1;
  EXPECT_FALSE(TrackedFromSameInputs({{"status", "ok"}, {"fingerprint", fp}}, newer));
  EXPECT_FALSE(TrackedFromSameInputs({{"status", "ok"}, {"fingerprint", older}}, newer));
  // The closing brace is missing. With exceptions off, the parser returns a discarded value, which
  // is not an object, so a summary cut short counts as not tracked.
  EXPECT_FALSE(TrackedFromSameInputs(nlohmann::json::parse("{\"status\": \"ok\"", nullptr, false), fp));
  EXPECT_FALSE(TrackedFromSameInputs(nullptr, fp));
}

}  // namespace
}  // namespace Tracking
