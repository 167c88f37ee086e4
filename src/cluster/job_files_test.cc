// The study's lists: task naming, reading back what was written, and the
// errors a damaged list gives.
#include "cluster/job_files.h"
#include "cluster/study.h"

#include <gtest/gtest.h>

#include <fstream>

#include "util/test_config.h"

namespace Cluster {
namespace {

// Two recordings from different folders share the base name cage1, so the second gets the suffix
// _2. The space in "cage 2" has to survive both the naming and the trip through the tab-separated
// file.
TEST(JobFilesTest, TasksAreNamedLikeTrackAndReadBack) {
  const std::string root = testing_util::MakeTempDir();
  const StudyLayout layout(root + "/out");
  std::vector<Task> tasks;
  std::string error;
  ASSERT_TRUE(MakeTasks({"/d1/cage1", "/d2/cage1", "/d1/cage 2"}, layout, &tasks, &error)) << error;
  ASSERT_EQ(3u, tasks.size());
  EXPECT_EQ(root + "/out/cage1", tasks[0].output_dir);
  EXPECT_EQ("cage1_2", tasks[1].name);
  EXPECT_EQ(root + "/out/cage 2", tasks[2].output_dir);
  // One recording still gets its own folder, not OUT itself.
  std::vector<Task> single;
  ASSERT_TRUE(MakeTasks({"/d1/cage1"}, layout, &single, &error));
  EXPECT_EQ(root + "/out/cage1", single[0].output_dir);

  // Written beside the output folder, so the test does not depend on OUT/cluster existing.
  ASSERT_TRUE(WriteTasks(layout.out + ".tsv", tasks, &error)) << error;
  std::vector<Task> read;
  ASSERT_TRUE(ReadTasks(layout.out + ".tsv", &read, &error)) << error;
  ASSERT_EQ(3u, read.size());
  EXPECT_EQ("/d1/cage 2", read[2].recording);
  EXPECT_EQ(2, read[2].index);
}

// A study keeps its own files in OUT/cluster, so a recording of that name would put its results
// among them. A tab would split one field of the list into two.
TEST(JobFilesTest, RefusesNamesAndPathsTheListCannotHold) {
  const StudyLayout layout("/data/out");
  std::vector<Task> tasks;
  std::string error;
  EXPECT_FALSE(MakeTasks({"/d/cage1", "/d/cluster"}, layout, &tasks, &error));
  EXPECT_NE(std::string::npos, error.find("/d/cluster")) << error;
  EXPECT_FALSE(MakeTasks({"/d/a\tb"}, layout, &tasks, &error));
  EXPECT_NE(std::string::npos, error.find("tab")) << error;
}

TEST(JobFilesTest, DamagedListsAreNamedWithTheLine) {
  const std::string dir = testing_util::MakeTempDir();
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", "not a list of this kind"},
      {"task\tname\trecording\toutput\n0\ta\t/r/a\t/o/a\n2\tb\t/r/b\t/o/b\n", "line 3"},
      {"task\tname\trecording\toutput\n0\ta\t/r/a\n", "line 2"},
  };
  for (const auto& c : cases) {
    std::ofstream(dir + "/tasks.tsv") << c.text;
    std::vector<Task> tasks;
    std::string error;
    EXPECT_FALSE(ReadTasks(dir + "/tasks.tsv", &tasks, &error));
    EXPECT_NE(std::string::npos, error.find(dir + "/tasks.tsv")) << error;
    EXPECT_NE(std::string::npos, error.find(c.expected)) << error;
  }
  std::vector<Task> tasks;
  std::string error;
  // A missing task list is an error, unlike a missing list of submissions.
  EXPECT_FALSE(ReadTasks(dir + "/missing.tsv", &tasks, &error));
  EXPECT_NE(std::string::npos, error.find("cannot be read")) << error;
}

TEST(JobFilesTest, SubmissionsAppendAndAMissingListIsEmpty) {
  const std::string dir = testing_util::MakeTempDir();
  std::vector<Submission> read;
  std::string error;
  ASSERT_TRUE(ReadSubmissions(dir + "/jobs.tsv", &read, &error));
  EXPECT_TRUE(read.empty());
  ASSERT_TRUE(AppendSubmission(dir + "/jobs.tsv", {12, 13, "0-19", "2026-01-01T00:00:00Z"}, &error));
  // The second append must not repeat the header: it would be read as a row whose first field is
  // no number, and the whole read would fail.
  ASSERT_TRUE(AppendSubmission(dir + "/jobs.tsv", {20, 0, "3,5", "2026-01-01T01:00:00Z"}, &error));
  ASSERT_TRUE(ReadSubmissions(dir + "/jobs.tsv", &read, &error)) << error;
  ASSERT_EQ(2u, read.size());
  EXPECT_EQ(12, read[0].array_job);
  EXPECT_EQ(13, read[0].study_job);
  EXPECT_EQ("3,5", read[1].indices);
}

TEST(JobFilesTest, ArrayListJoinsRuns) {
  // Covers no index, a lone one, a single run, runs mixed with lone numbers, and a gap, where 2
  // and 4 must not become 2-4.
  const struct {
    std::vector<int> indices;
    const char* list;
  } cases[] = {{{}, ""}, {{0}, "0"}, {{0, 1, 2, 3}, "0-3"}, {{1, 3, 4, 5, 9}, "1,3-5,9"}, {{2, 4}, "2,4"}};
  for (const auto& c : cases) EXPECT_EQ(c.list, ArrayList(c.indices));
}

}  // namespace
}  // namespace Cluster
