/*
 * Feeds small configuration texts through real files into IniReader and compares what the getters
 * return. WriteFile puts a text on disk and ReadText returns a reader loaded from it, so a case
 * needs only its text and the expected value. Lookups that fail end the process, so those run as
 * death tests in a child whose exit status and message are checked. The trimming functions are
 * tested directly on strings.
 */
#include "util/ini_reader.h"

#include <fstream>

#include <gtest/gtest.h>

#include "util/test_config.h"

namespace {

std::string WriteFile(const std::string& text) {
  // A fresh directory per call lets one test write several files under the same name without one
  // replacing another.
  std::string path = testing_util::MakeTempDir() + "/test.ini";
  // Binary mode keeps "\r\n" as written. The unnamed stream is destroyed at the end of the
  // statement, which closes the file before the path is handed to a reader.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

IniReader ReadText(const std::string& text) {
  IniReader reader;
  reader.Read(WriteFile(text));
  return reader;
}

struct StrCase {
  const char* text;
  const char* key;
  const char* value;
};

TEST(IniReaderTest, ParsesKeysAndValues) {
  // Only the first colon splits, so "a:b:c" gives "a" and "b:c". "[section]" is skipped for lack
  // of a colon, while "[a:b]" has one and becomes an entry with key "[a". Trimming takes spaces
  // only, so a tab or "\r" stays.
  const StrCase cases[] = {
      {"   depth_near  :   500   \n", "depth_near", "500"},
      {"a:b:c\n", "a", "b:c"},
      {"empty:\n", "empty", ""},
      {"k: 1\nk: 2\n", "k", "2"},
      {"last: no newline", "last", "no newline"},
      {"path: dir\r\n", "path", "dir\r"},
      {"[section]\nx: 1\n", "x", "1"},
      {"[a:b]\n", "[a", "b]"},
      {"key\t: v\n", "key\t", "v"},
      {"\n\n  \nkey:v\n", "key", "v"},
  };
  for (const StrCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadText(c.text).GetStr(c.key), c.value);
  }
}

TEST(IniReaderTest, ConvertsNumbersLikeTheCLibrary) {
  // strtol and strtod stop at the first character they cannot use: "12abc" gives 12, base 10 reads
  // just the 0 of "0x10", and the "\r" after 42 is ignored. Text without leading digits gives 0.
  IniReader reader = ReadText("i1: 12abc\ni2: abc\nf1: 2.5e-1\nempty:\nneg: -7\nhex: 0x10\ncr: 42\r\n");
  EXPECT_EQ(reader.GetInt("i1"), 12);
  EXPECT_EQ(reader.GetInt("i2"), 0);
  EXPECT_FLOAT_EQ(reader.GetFloat("f1"), 0.25f);
  EXPECT_EQ(reader.GetInt("empty"), 0);
  EXPECT_EQ(reader.GetFloat("empty"), 0.0f);
  EXPECT_EQ(reader.GetInt("neg"), -7);
  EXPECT_EQ(reader.GetInt("hex"), 0);
  EXPECT_EQ(reader.GetInt("cr"), 42);
}

TEST(IniReaderTest, LaterFileOverridesEarlierOne) {
  IniReader reader;
  reader.Read(WriteFile("a: 1\nb: 1\n"));
  reader.Read(WriteFile("b: 2\n"));
  EXPECT_EQ(reader.GetStr("a"), "1");
  EXPECT_EQ(reader.GetStr("b"), "2");
}

// Lines that must leave the key undefined, so a lookup ends the process.
TEST(IniReaderDeathTest, SkippedLinesLeaveKeyUndefined) {
  const char* const texts[] = {
      "tree_num: 3 ; comment\n",
      "; tree_num: 3\n",
      "tree_num = 3\n",
      "tree_num: 3 []\n",
      "",
      "; only comments\n",
      "key\t: 3\n",  // the tab stays part of the key
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // Written before the death statement, because the child that runs the statement ends without
    // cleaning up.
    std::string path = WriteFile(text);
    EXPECT_EXIT(
        {
          testing_util::StdoutToStderr();
          IniReader reader;
          reader.Read(path);
          reader.GetInt("tree_num");
          reader.GetInt("key");
        },
        testing::ExitedWithCode(1), "Key not found: (tree_num|key)\n");
  }
}

TEST(IniReaderDeathTest, MissingFileEndsWithStatusOne) {
  EXPECT_EXIT(
      {
        testing_util::StdoutToStderr();
        IniReader reader;
        reader.Read("/nonexistent/dir/pose.ini");
      },
      testing::ExitedWithCode(1), "Error opening file: /nonexistent/dir/pose.ini\n");
}

TEST(StrStripTest, TrimsOnlySpaces) {
  struct Case {
    void (*fn)(std::string&);
    const char* in;
    const char* out;
  } cases[] = {
      {StrStrip, "  a b  ", "a b  "},  {StrRstrip, " a ", " a"},
      {StrStripAll, "   ", ""},       {StrStripAll, "\t a \r", "\t a \r"},
      {StrStripAll, "", ""},          {StrStripAll, "  x  ", "x"},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    c.fn(s);
    EXPECT_EQ(s, c.out) << "input [" << c.in << "]";
  }
}

}  // namespace
