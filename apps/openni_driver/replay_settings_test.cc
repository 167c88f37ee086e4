/*
 * Tests how settings are read, merged and refused, and how frame patterns are checked and
 * formatted. Read replaces the environment with a map, so a test's outcome depends on the
 * variables it lists and not on those of the process. Tests of settings files write them to a
 * temporary directory and pass the path through MP_REPLAY_CONFIG. Refusals are checked by their
 * message as well as by the return value.
 */
#include "replay_settings.h"

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "util/test_config.h"

namespace Replay {
namespace {

// Reads settings from a table of variables instead of the environment.
bool Read(const std::map<std::string, std::string>& vars, Settings* settings, std::string* error) {
  // The lookup returns pointers into the strings of vars, which stay valid because vars outlives
  // the call and is not changed during it.
  return ReadSettings(
      [&vars](const char* name) -> const char* {
        auto it = vars.find(name);
        // Null stands for an unset variable, as with getenv, so an empty string in the table means
        // set but empty.
        return it == vars.end() ? nullptr : it->second.c_str();
      },
      settings, error);
}

TEST(ReplaySettingsTest, DefaultsWithoutVariables) {
  Settings settings;
  std::string error;
  ASSERT_TRUE(Read({}, &settings, &error)) << error;
  EXPECT_TRUE(settings.dir.empty());
  EXPECT_EQ(settings.fps, 30);
  EXPECT_EQ(settings.depth_pattern, "depth_%05d.png");
  EXPECT_EQ(settings.color_pattern, "color_%05d.png");
  EXPECT_EQ(settings.at_end, AtEnd::kLoop);
  EXPECT_EQ(settings.depth_format, 100);
  EXPECT_EQ(settings.color_format, 200);
  EXPECT_EQ(settings.stall, StreamKind::kNone);
  EXPECT_EQ(settings.drop_every, 0);
}

// Each value given here differs from its default, so a key that was not applied would show up as a
// mismatch. The blanks around the fault names exercise the trimming in ParseFaults.
TEST(ReplaySettingsTest, ReadsEveryVariable) {
  Settings settings;
  std::string error;
  ASSERT_TRUE(Read({{"MP_REPLAY_DIR", "/cap"},
                    {"MP_REPLAY_FPS", "15"},
                    {"MP_REPLAY_DEPTH_PATTERN", "d%d.png"},
                    {"MP_REPLAY_COLOR_PATTERN", "c_%03u.png"},
                    {"MP_REPLAY_AT_END", "hold"},
                    {"MP_REPLAY_DEPTH_FORMAT", "100um"},
                    {"MP_REPLAY_COLOR_FORMAT", "gray8"},
                    {"MP_REPLAY_FAULTS", " no_color_sensor , registration_set_fails"},
                    {"MP_REPLAY_STALL", "color"},
                    {"MP_REPLAY_STALL_AFTER", "12"},
                    {"MP_REPLAY_STALL_MS", "2500"},
                    {"MP_REPLAY_DROP_EVERY", "7"}},
                   &settings, &error))
      << error;
  EXPECT_EQ(settings.dir, "/cap");
  EXPECT_EQ(settings.fps, 15);
  EXPECT_EQ(settings.depth_pattern, "d%d.png");
  EXPECT_EQ(settings.color_pattern, "c_%03u.png");
  EXPECT_EQ(settings.at_end, AtEnd::kHold);
  EXPECT_EQ(settings.depth_format, 101);
  EXPECT_EQ(settings.color_format, 202);
  EXPECT_TRUE(settings.faults.no_color_sensor);
  EXPECT_TRUE(settings.faults.registration_set_fails);
  // A fault missing from the list must stay off.
  EXPECT_FALSE(settings.faults.open_fails);
  EXPECT_EQ(settings.stall, StreamKind::kColor);
  EXPECT_EQ(settings.stall_after, 12);
  EXPECT_EQ(settings.stall_ms, 2500);
  EXPECT_EQ(settings.drop_every, 7);
}

// The four names are found in the table of ParseDepthFormat, while "101" takes the numeric path
// and must give the same result as "100um".
TEST(ReplaySettingsTest, DepthFormatByNameOrNumber) {
  const std::map<std::string, int> cases = {
      {"1mm", 100}, {"100um", 101}, {"shift_9_2", 102}, {"shift_9_3", 103}, {"101", 101}};
  for (const auto& [text, format] : cases) {
    // A fresh Settings for each case keeps a format read earlier from passing for the current one.
    Settings settings;
    std::string error;
    ASSERT_TRUE(Read({{"MP_REPLAY_DEPTH_FORMAT", text}}, &settings, &error)) << text << ": " << error;
    EXPECT_EQ(settings.depth_format, format) << text;
  }
}

// Every bad value is refused with a message naming the variable and the value.
TEST(ReplaySettingsTest, BadValuesNameVariableAndValue) {
  // Several cases come close to being valid: "30fps" starts with a number, "200" is a colour
  // format but not a depth one, and a drop_every of 1 is within the integer range but refused by a
  // separate test.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MP_REPLAY_FPS", "0"},
      {"MP_REPLAY_FPS", "30fps"},
      {"MP_REPLAY_DEPTH_PATTERN", "depth_%s.png"},
      {"MP_REPLAY_COLOR_PATTERN", "color.png"},
      {"MP_REPLAY_AT_END", "stop"},
      {"MP_REPLAY_DEPTH_FORMAT", "200"},
      {"MP_REPLAY_COLOR_FORMAT", "yuv422"},
      {"MP_REPLAY_FAULTS", "no_color_sensor,no_camera"},
      {"MP_REPLAY_STALL", "both"},
      {"MP_REPLAY_STALL_AFTER", "-1"},
      {"MP_REPLAY_STALL_MS", "soon"},
      {"MP_REPLAY_DROP_EVERY", "1"},
  };
  for (const auto& [name, value] : cases) {
    Settings settings;
    std::string error;
    EXPECT_FALSE(Read({{name, value}}, &settings, &error)) << name << "=" << value;
    EXPECT_NE(error.find(name), std::string::npos) << error;
    // For faults the message quotes just the unknown word, not the whole list.
    const std::string named = name == "MP_REPLAY_FAULTS" ? "no_camera" : value;
    EXPECT_NE(error.find("\"" + named + "\""), std::string::npos) << error;
  }
}

// Here fps is set in both places and the variable's 25 must win over the file's 10, while dir and
// at_end come from the file alone. The comment, the blank line and the uneven spacing around "="
// must not matter.
TEST(ReplaySettingsTest, FileSettingsWithVariablesOverriding) {
  const std::string dir = testing_util::MakeTempDir();
  const std::string path = dir + "/replay.conf";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before ReadSettings opens it.
  std::ofstream(path) << "# replay of the demo capture\n"
                         "dir = capture\n"
                         "fps=10\n"
                         "\n"
                         "at_end = hold\n";
  Settings settings;
  std::string error;
  ASSERT_TRUE(Read({{"MP_REPLAY_CONFIG", path}, {"MP_REPLAY_FPS", "25"}}, &settings, &error)) << error;
  EXPECT_EQ(settings.dir, dir + "/capture");  // relative to the file's folder
  EXPECT_EQ(settings.fps, 25);
  EXPECT_EQ(settings.at_end, AtEnd::kHold);
}

// The three texts fail at different stages: the check of key names after reading, the split of a
// line at "=", and the parsing of a value. Messages are matched as substrings, so the temporary
// directory in front of the file name does not matter.
TEST(ReplaySettingsTest, BadFilesAreNamed) {
  const std::string dir = testing_util::MakeTempDir();
  const std::map<std::string, std::string> cases = {
      {"unknown = 1\n", "replay.conf:1: unknown key \"unknown\""},
      {"dir = x\nfps 10\n", "replay.conf:2: expected key=value"},
      {"fps = fast\n", "replay.conf:1: bad value \"fast\""},
  };
  for (const auto& [text, message] : cases) {
    const std::string path = dir + "/replay.conf";
    // Opening the stream truncates the file, so each case sees only its own text although the path
    // is reused.
    std::ofstream(path) << text;
    Settings settings;
    std::string error;
    EXPECT_FALSE(Read({{"MP_REPLAY_CONFIG", path}}, &settings, &error)) << text;
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
  Settings settings;
  std::string error;
  // A named file that cannot be opened is an error; the reader does not fall back to the defaults.
  EXPECT_FALSE(Read({{"MP_REPLAY_CONFIG", dir + "/missing.conf"}}, &settings, &error));
  EXPECT_NE(error.find("cannot open \"" + dir + "/missing.conf\""), std::string::npos) << error;
}

// "%ld" is refused because FramePath passes an int, and "depth_%" and "%5" because they end before
// a conversion letter. The twenty nines are refused at the third digit, when the value reaches
// 999.
TEST(ReplaySettingsTest, FramePatterns) {
  const std::map<std::string, bool> cases = {
      {"depth_%05d.png", true}, {"%d", true},         {"f%i_100%%.png", true}, {"%-3u.png", true},
      {"%.4d.png", true},       {"depth.png", false}, {"%d_%d.png", false},    {"%s.png", false},
      {"%n", false},            {"%ld.png", false},   {"depth_%", false},      {"%5", false},
      // Widths and precisions up to the longest file name (255), counted
      // after the flags' zeros; a larger one would format a name of gigabytes.
      {"%0255d", true},         {"%.255d", true},     {"%0256d", false},       {"%.256d", false},
      {"%0000000001433911046u", false}, {"%99999999999999999999d", false},
  };
  for (const auto& [pattern, ok] : cases) EXPECT_EQ(IsFramePattern(pattern), ok) << pattern;
  EXPECT_EQ(FramePath("/cap", "depth_%05d.png", 7), "/cap/depth_00007.png");
  // A number with more digits than the pattern asks for is written in full, not cut.
  EXPECT_EQ(FramePath("/cap", "d%d.png", 123456), "/cap/d123456.png");
  EXPECT_EQ(FramePath("/cap", "%030d", 1), "/cap/000000000000000000000000000001");
}

}  // namespace
}  // namespace Replay
