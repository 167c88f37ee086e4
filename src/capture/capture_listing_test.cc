/*
 * Checks the name helpers on literal strings and the directory listing on real directories. The
 * listing tests load a configuration, create its capture directory and fill it with one-byte
 * files, since only the names matter to the code under test. Fatal checks run in a gtest
 * death-test child and are matched by exit status and by the text on stderr.
 */
#include "capture/capture_listing.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "util/config.h"
#include "util/test_config.h"

namespace {

// Loads the test configuration and returns the (created) capture directory.
std::string MakeCaptureDir(const std::map<std::string, std::string>& overrides = {}) {
  // The configuration has to be loaded first, because the capture path is read from it.
  testing_util::LoadTestConfig(overrides);
  Utility::MakeDir(Config()->capture_path);
  return Config()->capture_path;
}

void Touch(const std::string& dir, const std::string& name) { std::ofstream(dir + "/" + name) << "x"; }

}  // namespace

TEST(GetFnamePrefixTest, TextBeforeFirstPercent) {
  EXPECT_EQ(Toolbox::GetFnamePrefix("depth_%05d"), "depth_");
  EXPECT_EQ(Toolbox::GetFnamePrefix("%d_a%d"), "");
  // The expected text is the check's own condition, so renaming pos in GetFnamePrefix breaks this
  // test. The other fatal cases depend on variable names in the same way.
  EXPECT_EXIT(Toolbox::GetFnamePrefix("depth_"), testing::ExitedWithCode(Utility::kCheckFailStatus),
              "std::string::npos != pos");
}

TEST(GetIdxFromFnameTest, ReadsTheNumberAfterThePrefix) {
  // The odd rows follow strtol: leading space is skipped, a sign is accepted and reading stops at
  // the first non-digit, so " 12x" gives 12 and an empty text gives 0.
  const struct {
    const char* fname;
    const char* prefix;
    const char* ext;
    int idx;
  } kCases[] = {{"depth_7.png", "depth_", ".png", 7},
                {"depth_00042.png", "depth_", ".png", 42},
                {"depth_-3.png", "depth_", ".png", -3},
                {"depth_ 12x.png", "depth_", ".png", 12},
                {"depth_.png", "depth_", ".png", 0},
                {"xdepth_5.png", "depth_", ".png", 0},  // read at the prefix length: "_5"
                {"color_00003.jpg", "color_", ".jpg", 3}};
  for (const auto& c : kCases) {
    EXPECT_EQ(Toolbox::GetIdxFromFname(c.fname, c.prefix, c.ext), c.idx) << c.fname;
  }
}

TEST(GetIdxFromFnameTest, BadNames) {
  // The extension is found at 1, so the check passes; the name has 5 characters and the prefix 6,
  // so it is substr that throws.
  EXPECT_THROW(Toolbox::GetIdxFromFname("d.png", "depth_", ".png"), std::out_of_range);
  EXPECT_EXIT(Toolbox::GetIdxFromFname("depth_7.jpg", "depth_", ".png"),
              testing::ExitedWithCode(Utility::kCheckFailStatus), "std::string::npos != end_pos");
}

TEST(GetFnamesInDirTest, ListsEveryEntry) {
  const std::string dir = testing_util::MakeTempDir();
  Touch(dir, "a.png");
  Touch(dir, "b");
  StrVec names = Toolbox::GetFnamesInDir(dir);
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (StrVec{".", "..", "a.png", "b"}));
  EXPECT_EXIT(Toolbox::GetFnamesInDir(dir + "/missing"),
              testing::ExitedWithCode(Utility::kCheckFailStatus), "dir.*missing");
}

TEST(GetCaptureFpathsTest, PairsByNumberDrivenByDepth) {
  const std::string dir = MakeCaptureDir();
  // Created out of order; colour 3 has no depth partner; a name that holds a
  // series beginning other than at its start is no member; numbers need not be
  // consecutive.
  for (const char* name : {"color_00010.png", "depth_00002.png", "bot_color_00000.png",
                           "color_00003.png", "depth_00000.png", "bot_color_00010.png",
                           "color_00000.png", "depth_00010.png", "bot_color_00002.png",
                           "color_00002.png", "notes.txt", "old_depth_00005.png"}) {
    Touch(dir, name);
  }
  StrVec depth, color, bot;
  Toolbox::GetCaptureFpaths(&depth, &color, &bot);
  // Frame 10's colour file was created first, yet the result runs 0, 2, 10: the order comes from
  // the maps' integer keys, not from the directory. Colour 3 is dropped without an error, because
  // only depth numbers are walked.
  EXPECT_EQ(depth, (StrVec{dir + "/depth_00000.png", dir + "/depth_00002.png", dir + "/depth_00010.png"}));
  EXPECT_EQ(color, (StrVec{dir + "/color_00000.png", dir + "/color_00002.png", dir + "/color_00010.png"}));
  EXPECT_EQ(bot, (StrVec{dir + "/bot_color_00000.png", dir + "/bot_color_00002.png",
                         dir + "/bot_color_00010.png"}));

  // Lists not asked for are skipped.
  StrVec only_color;
  Toolbox::GetCaptureFpaths(nullptr, &only_color, nullptr);
  EXPECT_EQ(only_color, color);
}

// "depth_00001.png" and "depth_1.png" both give number 1, so they compete for one map entry.
TEST(GetCaptureFpathsTest, FirstListedNameWinsForANumber) {
  const std::string dir = MakeCaptureDir();
  for (const char* name : {"depth_00001.png", "depth_1.png", "color_00001.png", "bot_color_00001.png"}) {
    Touch(dir, name);
  }
  StrVec depth;
  Toolbox::GetCaptureFpaths(&depth, nullptr, nullptr);
  ASSERT_EQ(depth.size(), 1u);
  // Which of the two names comes first is up to the file system, so the expected winner is taken
  // from a second listing of the unchanged directory.
  StrVec listed = Toolbox::GetFnamesInDir(dir);
  const auto first = std::find_if(listed.begin(), listed.end(), [](const std::string& n) {
    // rfind with position 0 can match only at the start of the name, which makes this a prefix
    // test.
    return n.rfind("depth_", 0) == 0;
  });
  EXPECT_EQ(depth[0], dir + "/" + *first);
}

TEST(GetCaptureFpathsTest, FatalConditions) {
  // The first two rows each lack one colour partner, although the call passes null for both colour
  // lists. The third fails while its number is being read, before any pairing. The fourth needs no
  // files, as the list checks come before the directory is read.
  const struct {
    const char* files[3];
    bool give_full_list;
    const char* condition;
  } kCases[] = {
      {{"depth_00004.png", "bot_color_00004.png", nullptr}, false,
       "top_color_map.end\\(\\) != top_color_map.find\\(idx\\).*depth_00004.png"},
      {{"depth_00004.png", "color_00004.png", nullptr}, false,
       "bot_color_map.end\\(\\) != bot_color_map.find\\(idx\\)"},
      {{"depth_00004.jpg", nullptr, nullptr}, false, "std::string::npos != end_pos"},
      {{nullptr, nullptr, nullptr}, true, "!top_depth_vec \\|\\| top_depth_vec->empty\\(\\)"},
  };
  const std::string dir = MakeCaptureDir();
  for (const auto& c : kCases) {
    // Files touched by the child process stay on disk after it exits, so each round removes the
    // previous round's. unlink fails on "." and "..", and its result is ignored.
    for (const std::string& name : Toolbox::GetFnamesInDir(dir)) unlink((dir + "/" + name).c_str());
    EXPECT_EXIT(
        {
          for (const char* name : c.files) {
            // Null entries only pad the fixed-size array.
            if (name != nullptr) Touch(dir, name);
          }
          StrVec depth;
          if (c.give_full_list) depth.push_back("x");
          Toolbox::GetCaptureFpaths(&depth, nullptr, nullptr);
        },
        testing::ExitedWithCode(Utility::kCheckFailStatus), c.condition);
  }
  // The table covers a filled depth list; these two calls cover the colour lists, with the other
  // arguments null so that only the intended check can fire.
  StrVec full = {"x"};
  EXPECT_EXIT(Toolbox::GetCaptureFpaths(nullptr, &full, nullptr),
              testing::ExitedWithCode(Utility::kCheckFailStatus), "top_color_vec->empty");
  EXPECT_EXIT(Toolbox::GetCaptureFpaths(nullptr, nullptr, &full),
              testing::ExitedWithCode(Utility::kCheckFailStatus), "bot_color_vec->empty");
}
