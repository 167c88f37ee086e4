/*
 * Checks that reading a configuration yields full paths, numbers, joint tables and output
 * directories, and that a later read keeps nothing of an earlier one. WriteConfig supplies the
 * input files from keys to override and keys to leave out; data_path is overridden because Read
 * creates directories on disk. A failed read ends the process, so the failing cases run inside
 * EXPECT_EXIT, in a child process whose exit status and message are then compared.
 */
#include "util/config.h"

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <filesystem>

#include "skeleton/mouse.h"
#include "util/test_config.h"
#include "util/utility.h"

namespace {

using testing_util::MakeTempDir;
using testing_util::WriteConfig;

// Every key of the shipped file, in file order.
std::vector<std::string> ShippedKeys() {
  // Keeps repeated keys, which a map of entries would merge, so the caller can detect duplicates.
  std::ifstream in(testing_util::ShippedConfigPath());
  std::vector<std::string> keys;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(';') != std::string::npos) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    StrStripAll(key);
    keys.push_back(key);
  }
  return keys;
}

TEST(ConfigTest, ShippedFileHasEveryKeyOnce) {
  std::vector<std::string> keys = ShippedKeys();
  // With 26 joints this comes to 98 + 104 = 202 keys; adding a key to the shipped file means
  // raising the 98.
  EXPECT_EQ(keys.size(), 98u + 4u * kJointNum);  // 96 required keys, two optional, four joint tables
  // The set merges equal names, so the sizes differ as soon as one key is repeated. The reader
  // itself would silently let the last value win.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
}

TEST(ConfigTest, ReadBuildsPathsCreatesDirectoriesAndTables) {
  std::string tmp = MakeTempDir();
  std::string data = tmp + "/data";
  Config_ config;
  config.Read(WriteConfig(tmp, {{"data_path", data}}));

  EXPECT_EQ(config.capture_path, data + "/captures/demo");
  EXPECT_EQ(config.live_chessboard_fpath, data + "/captures/live/calib/chessboard.png");
  EXPECT_EQ(config.btests_fpath, data + "/generated/synthetic/btests.txt");
  // The %d and %05d fields stay unexpanded: the record holds patterns, to be filled in with
  // numbers later.
  EXPECT_EQ(config.tree_fpath, data + "/generated/synthetic/forest/tree_%d_%d.bin");
  EXPECT_EQ(config.top_depth_fname_fmt, "depth_%05d.png");
  EXPECT_EQ(config.top_depth_fpath_fmt, data + "/captures/demo/depth_%05d.png");
  EXPECT_EQ(config.syn_top_depth_fpath_fmt, data + "/generated/synthetic/capture/syn_depth_%05d.png");
  EXPECT_EQ(config.out_3d_fpath_fmt, data + "/generated/demo/out3d/out3d_%05d.png");
  EXPECT_EQ(config.test_imgs_fpath, data + "/config_data/demo/test_imgs.txt");
  EXPECT_EQ(config.tree_num, 3);
  // The reader parses a double and narrows it to float, so the comparison allows for rounding.
  EXPECT_FLOAT_EQ(config.vote_weight_min, 0.1f);

  for (const char* dir : {"/captures/live", "/captures/live/calib", "/generated", "/generated/synthetic",
                          "/generated/real", "/generated/demo", "/generated/synthetic/forest",
                          "/generated/synthetic/capture"}) {
    EXPECT_TRUE(Utility::IsDirExist(data + dir)) << dir;
  }
  for (const std::vector<int>* table :
       {&config.joint_to_paper, &config.lambda, &config.joint_to_ogre, &config.connect_before}) {
    EXPECT_EQ(table->size(), static_cast<size_t>(kJointNum));
  }
  // Entry j is the joint that j connects to. Joint 0 names itself and each other entry is lower
  // than its own index, so following the table from any joint ends at 0: 12, 11, 10, 9, 1, 0.
  const int parents[kJointNum] = {0, 0, 1, 2, 2, 0, 5, 6, 7, 1, 9, 10, 11,
                                  1, 13, 14, 15, 5, 17, 18, 19, 5, 21, 22, 23, 2};
  for (int j = 0; j < kJointNum; ++j) EXPECT_EQ(config.connect_before[j], parents[j]) << j;
}

TEST(ConfigTest, TrailingSeparatorIsKeptAsItStands) {
  std::string tmp = MakeTempDir();
  Config_ config;
  config.Read(WriteConfig(tmp, {{"data_path", tmp + "/data/"}}));
  // The double slash is expected: "/data/" and "/captures/demo" are joined without normalising.
  EXPECT_EQ(config.capture_path, tmp + "/data//captures/demo");
}

// A second read starts from nothing: paths follow the new file, a table the
// new file changes takes the new value, and no table grows.
TEST(ConfigTest, SecondReadReplacesTheFirst) {
  // Two folders make a path left over from the first read differ visibly from the expected one.
  const std::string first = MakeTempDir(), second = MakeTempDir();
  Config_ config;
  config.Read(WriteConfig(first, {{"data_path", first + "/data"}}));
  config.Read(WriteConfig(second, {{"data_path", second + "/data"}, {"lambda_3", "77"}, {"tree_num", "5"}}));
  EXPECT_EQ(config.capture_path, second + "/data/captures/demo");
  EXPECT_EQ(config.tree_num, 5);
  for (const std::vector<int>* table :
       {&config.joint_to_paper, &config.lambda, &config.joint_to_ogre, &config.connect_before}) {
    EXPECT_EQ(table->size(), static_cast<size_t>(kJointNum));
  }
  EXPECT_EQ(config.lambda[3], 77);
  // A table reader called again replaces its table too.
  config.ReadLambda();
  // A reader that appended instead of replacing would leave 2 * kJointNum entries here.
  EXPECT_EQ(config.lambda.size(), static_cast<size_t>(kJointNum));
}

// Keys of an earlier file do not stand in for keys the new file lacks.
TEST(ConfigDeathTest, KeyOfAnEarlierReadDoesNotCarryOver) {
  const std::string tmp = MakeTempDir();
  const std::string full = WriteConfig(tmp, {{"data_path", tmp + "/data"}});
  const std::string other = MakeTempDir();
  const std::string lacking = WriteConfig(other, {{"data_path", tmp + "/data"}}, {"rou"});
  // The reader reports on standard output while EXPECT_EXIT matches standard error, hence the
  // redirection. The pattern is not anchored at its end, so the closing newline is what stops a
  // longer key beginning with "rou" from matching.
  EXPECT_EXIT(
      {
        testing_util::StdoutToStderr();
        Config_ config;
        config.Read(full);
        config.Read(lacking);
      },
      testing::ExitedWithCode(1), "Key not found: rou\n");
}

// Every key but the optional ones is required: leaving any one out ends the
// read with its name.
TEST(ConfigDeathTest, EachMissingKeyIsReportedByName) {
  std::string tmp = MakeTempDir();
  for (const std::string& key : ShippedKeys()) {
    // Without these two the read succeeds, so the child would not exit with status 1.
    if (key == "mouse_keep_area_min" || key == "mouse_find_area_min") continue;
    std::string path = WriteConfig(tmp, {{"data_path", tmp + "/data"}}, {key});
    EXPECT_EXIT(
        {
          testing_util::StdoutToStderr();
          Config_().Read(path);
        },
        testing::ExitedWithCode(1), "Key not found: " + key + "\n")
        << key;
  }
}

// The optional keys: their defaults when left out, the file's values when
// given; a relative data_path is taken from the file's folder.
TEST(ConfigTest, OptionalKeysAndRelativeDataPath) {
  const std::string tmp = MakeTempDir();
  Config_ config;
  config.Read(WriteConfig(tmp, {{"data_path", tmp + "/data"}}, {"mouse_keep_area_min", "mouse_find_area_min"}));
  EXPECT_EQ(kDefaultMouseKeepAreaMin, config.mouse_keep_area_min);
  EXPECT_EQ(kDefaultMouseFindAreaMin, config.mouse_find_area_min);
  // Reusing the same object also shows that values from the file replace defaults set by the
  // previous read.
  config.Read(WriteConfig(tmp, {{"data_path", "../data"}, {"mouse_keep_area_min", "220"}, {"mouse_find_area_min", "400"}}));
  EXPECT_EQ(220, config.mouse_keep_area_min);
  EXPECT_EQ(400, config.mouse_find_area_min);
  // The ".." is resolved as well as joined: a file in /tmp/a with "../data" gives /tmp/data, not
  // /tmp/a/../data.
  EXPECT_EQ(std::filesystem::path(tmp).parent_path().string() + "/data", config.data_path);
}

TEST(ConfigDeathTest, LastKeyMissingStillCreatesEveryDirectory) {
  std::string tmp = MakeTempDir();
  std::string data = tmp + "/data";
  std::string path = WriteConfig(tmp, {{"data_path", data}}, {"out_3d_dir"});
  EXPECT_EXIT(
      {
        testing_util::StdoutToStderr();
        Config_().Read(path);
      },
      testing::ExitedWithCode(1), "Key not found: out_3d_dir\n");
  // Directories made by the child remain on disk after it exits, so the parent can look for them.
  // They would be absent if Read asked for out_3d_dir before creating them.
  EXPECT_TRUE(Utility::IsDirExist(data + "/generated/synthetic/capture"));
  EXPECT_TRUE(Utility::IsDirExist(data + "/generated/synthetic/forest"));
}

TEST(ConfigDeathTest, FirstMissingTableKeyInReaderOrderIsReported) {
  std::string tmp = MakeTempDir();
  // Both tables lack a key, the first at index 25 and the second at index 0. Reporting the former
  // shows that joint_to_paper is read through before lambda is started.
  std::string path = WriteConfig(tmp, {{"data_path", tmp + "/data"}}, {"joint_to_paper_25", "lambda_0"});
  EXPECT_EXIT(
      {
        testing_util::StdoutToStderr();
        Config_().Read(path);
      },
      testing::ExitedWithCode(1), "Key not found: joint_to_paper_25\n");
}

TEST(ConfigDeathTest, UncreatableDirectoryEndsWithStatusOne) {
  std::string tmp = MakeTempDir();
  // A regular file stands where a folder is needed, so creating anything beneath it fails whatever
  // the user's permissions. The temporary stream closes at the end of this statement, before Read
  // runs.
  std::ofstream(tmp + "/file") << "x";
  std::string path = WriteConfig(tmp, {{"data_path", tmp + "/file"}});
  EXPECT_EXIT(
      {
        testing_util::StdoutToStderr();
        Config_().Read(path);
      },
      testing::ExitedWithCode(1), "Error creating path: " + tmp + "/file/captures/live\n");
}

// The open fails before any key is looked up, so the message names the file rather than a key.
TEST(ConfigDeathTest, MissingFileIsReported) {
  EXPECT_EXIT(
      {
        testing_util::StdoutToStderr();
        Config_().Read("/nonexistent/pose_config.ini");
      },
      testing::ExitedWithCode(1), "Error opening file: /nonexistent/pose_config.ini\n");
}

}  // namespace
