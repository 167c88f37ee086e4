/*
 * Runs the study summary over small directory trees made on disk and checks the rows, the exit
 * codes and the CSV text that come out. The fixture builds a new tree in a temporary directory
 * before each of its tests, so a table that one test writes there is not seen by the next. Some
 * tests call the directory search directly, others go through the whole command and read its
 * output back, and the quoting test formats one row made by hand without touching the disk.
 */
#include "reports/study.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "measures/summary.h"
#include "tracking/joint_files_testutil.h"
#include "util/test_config.h"

namespace {

namespace fs = std::filesystem;

// An ofstream does not create directories, so the parents are made first. The stream is a
// temporary that closes at the end of its statement, so the text is in the file before the caller
// goes on.
void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// A study tree: recordings at different depths, finished, failed,
// interrupted, killed (no summary.json) and with a broken summary.json.
class StudyTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = testing_util::MakeTempDir();
    std::string header;
    // The header comes from the real column list, so only the values are fixed here. They match
    // the columns by position: 60 is figure 0 and 1500.5 is figure 1, the two figures that the
    // tests look up.
    for (const auto& c : Measures::SummaryColumns()) header += (header.empty() ? "" : ",") + c;
    const std::string values = "60,1500.5,25,210,30,3,4.5,12,20,0.01,0.02,600,800";
    Write(root_ + "/day1/cage1/summary.json", R"({"recording":"raw/day1/cage1","status":"ok","frames_tracked":1800})");
    Write(root_ + "/day1/cage1/summary.csv", header + "\n" + values + "\n");
    Write(root_ + "/day1/cage2/summary.json",
          R"({"recording":"raw/day1/cage2","status":"failed","error":"recording raw/day1/cage2: depth_00007.png is 320 x 240, expected 640 x 480","frames_tracked":0})");
    Write(root_ + "/day2/a/b/cage3/summary.json",
          R"({"recording":"raw/day2/cage3","status":"interrupted","error":"interrupted after 500 of 900 frames","frames_tracked":400})");
    Write(root_ + "/day2/a/b/cage3/summary.csv", header + "\n" + values + "\n");
    // A joints.csv without a summary.json still marks a recording, which must be listed as
    // incomplete.
    Write(root_ + "/day2/cage4/joints.csv", "scorer\n");
    Write(root_ + "/day2/cage5/summary.json", "{ not json");
    // Neither a summary nor a joints file lies here, so this directory must not give a row.
    Write(root_ + "/notes/readme.txt", "not a recording");
  }
  std::string root_;
};

TEST_F(StudyTest, ListsEveryRecordingWithItsStatus) {
  std::vector<Reports::StudyRow> rows;
  std::string error;
  ASSERT_TRUE(Reports::FindRecordings({root_}, &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 5u);
  const struct {
    const char* path;
    const char* status;
    const char* distance;
  } expected[] = {{"/day1/cage1", "ok", "1500.5"},
                  {"/day1/cage2", "failed", ""},
                  {"/day2/a/b/cage3", "interrupted", "1500.5"},
                  {"/day2/cage4", "incomplete", ""},
                  {"/day2/cage5", "unreadable", ""}};
  // Comparing by index also pins the order of the rows, which here is the order of their paths.
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].path, root_ + expected[i].path);
    EXPECT_EQ(rows[i].status, expected[i].status) << rows[i].path;
    // Figure 1 must exist in rows without a summary.csv too, as an empty cell.
    EXPECT_EQ(rows[i].figures[1], expected[i].distance) << rows[i].path;
  }
  EXPECT_NE(rows[1].error.find("depth_00007.png"), std::string::npos);
  EXPECT_EQ(rows[2].frames_tracked, "400");
}

// A summary.json nested 400,000 levels deep (800 KB) used to overflow the
// stack when its value was turned back into text.
TEST(StudyRecordingTest, NestedValuesAreNoFiguresAtAnyDepth) {
  const std::string root = testing_util::MakeTempDir();
  const std::string deep = std::string(400000, '[') + std::string(400000, ']');
  // The brackets balance, so the file is valid JSON and its status is still read; only the object
  // and the array give empty text.
  Write(root + "/cage1/summary.json", R"({"status": "ok", "recording": {"a": 1}, "frames_tracked": )" + deep + "}");
  std::vector<Reports::StudyRow> rows;
  std::string error;
  ASSERT_TRUE(Reports::FindRecordings({root}, &rows, &error)) << error;
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("ok", rows[0].status);
  EXPECT_EQ("", rows[0].recording);
  EXPECT_EQ("", rows[0].frames_tracked);
}

TEST_F(StudyTest, WritesTheTable) {
  const std::string output = root_ + "/study.csv";
  EXPECT_EQ(Reports::RunSummarize({root_}, output), 0);
  const auto table = testing_util::ReadCsv(output);
  // One header line and the five recordings.
  ASSERT_EQ(table.size(), 6u);
  EXPECT_EQ(table[0][0], "path");
  EXPECT_EQ(table[0][2], "status");
  // The figures start at column 5, after the cells that describe the recording.
  EXPECT_EQ(table[0][5], Measures::SummaryColumns()[0]);
  EXPECT_EQ(table[1][5], "60");
  // A second run finds the same recordings (the table itself is not one).
  EXPECT_EQ(Reports::RunSummarize({root_}, output), 0);
  EXPECT_EQ(testing_util::ReadCsv(output).size(), 6u);
}

TEST_F(StudyTest, MissingDirectoryOrNoRecordingsIsAnError) {
  std::vector<Reports::StudyRow> rows;
  std::string error;
  EXPECT_FALSE(Reports::FindRecordings({root_ + "/nope"}, &rows, &error));
  EXPECT_NE(error.find(root_ + "/nope"), std::string::npos) << error;
  // This directory exists but holds no recording: the exit code is 1 and no table is left behind.
  EXPECT_EQ(Reports::RunSummarize({root_ + "/notes"}, root_ + "/notes/study.csv"), 1);
  EXPECT_FALSE(fs::exists(root_ + "/notes/study.csv"));
}

// Text with commas or quotes stays one cell.
TEST(StudyCsvTest, QuotesCellsThatNeedIt) {
  Reports::StudyRow row;
  row.path = "a,b";
  row.status = "failed";
  row.error = "say \"no\"";
  row.figures.assign(Measures::SummaryColumns().size(), "");
  const std::string csv = Reports::StudyCsv({row});
  // The comma forces quotes round the path, the unset cell leaves nothing between two commas, and
  // the inner quotes are doubled.
  EXPECT_NE(csv.find("\"a,b\",,failed,\"say \"\"no\"\"\","), std::string::npos) << csv;
}

}  // namespace
