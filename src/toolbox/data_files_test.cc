/*
 * Checks the data file readers and writers against the real file system, comparing file bytes,
 * sizes and the lines printed on standard output. Helpers place files beside the configured test
 * joint file and convert between bytes, floats and postures. Expected names such as
 * joint_pos_7.bin therefore depend on the configured patterns. The death tests run failing calls
 * in a child process and match its exit status and message, so configuration changes made inside
 * them do not reach the other tests.
 */
#include "toolbox/data_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolbox/test_env.h"
#include "util/check.h"
#include "util/config.h"
#include "util/utility.h"

namespace {

using namespace toolbox_test;

// Keeps everything up to the last slash: "/a/b/j.bin" and "m.bin" give "/a/b/m.bin". Without a
// slash, npos + 1 wraps to 0 and the name is returned alone.
std::string SynPath(const std::string& name) {
  const std::string& any = Config()->test_joint_pos_fpath;
  return any.substr(0, any.rfind('/') + 1) + name;
}

// A file that cannot be opened yields an empty string, just as an empty file does.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on. Older content is truncated.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Copies instead of casting the pointer, so the alignment of the string does not matter. Up to
// three trailing bytes are dropped, so tests that care about the exact length check the size
// separately.
std::vector<float> AsFloats(const std::string& bytes) {
  std::vector<float> floats(bytes.size() / 4);
  std::memcpy(floats.data(), bytes.data(), floats.size() * 4);
  return floats;
}

// Gives the joints and axes differing values so that a mixed-up order shows: with base 1, joint 2
// is (3, -1, 2).
Posture MakePosture(float base) {
  Posture p;
  for (int j = 0; j < kJointNum; ++j) p.joints[j] = Ogre::Vector3(base + j, base - j, base * j);
  return p;
}

TEST(DataFilesTest, MatrixRoundTripsBitForBit) {
  const std::string path = SynPath("matrix.bin");
  WriteBytes(path, std::string(100, 'x'));  // an older, longer file is replaced
  Ogre::Matrix4 m;
  // Values such as 1/3 have no exact binary form, so any detour through rounded text would change
  // their bits.
  for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = 1.0f / (i + 3) - 7.5f * i;
  // Negative zero equals 0 under ==; only the byte comparison at the end notices a lost sign.
  m[3][3] = -0.0f;
  // Only one capture of standard output can be active at a time, so each one is fetched before the
  // next begins.
  testing::internal::CaptureStdout();
  Toolbox::WriteMatrix(m, path);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Writing matrix: " + path + "\n");
  EXPECT_EQ(ReadBytes(path).size(), 64u);
  testing::internal::CaptureStdout();
  const Ogre::Matrix4 back = Toolbox::ReadMatrix(path);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Reading matrix: " + path + "\n");
  EXPECT_EQ(std::memcmp(back[0], m[0], 64), 0);
}

TEST(DataFilesTest, IdentityMatrixFileHoldsRowMajorFloats) {
  const std::string path = SynPath("identity.bin");
  Toolbox::WriteMatrix(Ogre::Matrix4::IDENTITY, path);
  const std::vector<float> expected = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(AsFloats(ReadBytes(path)), expected);
  // Row-major: the translation of a transform sits at floats 3, 7 and 11.
  Ogre::Matrix4 shifted = Ogre::Matrix4::IDENTITY;
  // The identity is symmetric and looks the same in either order. The translation tells them
  // apart, because column order would put it at floats 12, 13 and 14.
  shifted.setTrans(Ogre::Vector3(5, 6, 7));
  Toolbox::WriteMatrix(shifted, path);
  const std::vector<float> floats = AsFloats(ReadBytes(path));
  EXPECT_EQ(floats[3], 5);
  EXPECT_EQ(floats[7], 6);
  EXPECT_EQ(floats[11], 7);
}

TEST(DataFilesTest, IndexedWritersFormatTheirPattern) {
  struct Case {
    const char* name;
    std::function<void()> write;
    std::string expected_name;
    const char* message;
  };
  const std::vector<Posture> postures = {MakePosture(1)};
  const std::vector<Ogre::Vector3> positions = {Ogre::Vector3(1, 2, 3)};
  const float lengths[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // Every indexed case uses 7, and top_proj_07.bin also shows that a zero-padded width in the
  // pattern is honoured. The lambdas refer to the locals above, which outlive the loop that calls
  // them.
  const Case cases[] = {
      {"view", [] { Toolbox::WriteTopViewMatrix(Ogre::Matrix4::IDENTITY, 7); }, "top_view_7.bin",
       "Writing matrix: "},
      {"proj", [] { Toolbox::WriteTopProjMatrix(Ogre::Matrix4::IDENTITY, 7); }, "top_proj_07.bin",
       "Writing matrix: "},
      {"joints", [&] { Toolbox::WriteTrainJointPosFile(postures, 7); }, "joint_pos_7.bin",
       "Writing postures: "},
      {"test joints", [&] { Toolbox::WriteTestJointPosFile(postures); }, kTestJointPosName,
       "Writing postures: "},
      {"pixels", [&] { Toolbox::WritePixelPosFile(positions, 7); }, "pixel_pos_7.bin",
       "Writing pixel pos: "},
      {"limbs", [&] { Toolbox::WriteLimbLengthFile(lengths, 7); }, "limb_length_7.bin",
       "Writing limb length file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = SynPath(c.expected_name);
    testing::internal::CaptureStdout();
    c.write();
    // Exact equality also proves that only one line is printed. WriteJointPosFile itself prints
    // nothing, so its two wrappers do not announce a file twice.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message + path + "\n");
    EXPECT_TRUE(Utility::exist(path.c_str()));
  }
}

TEST(DataFilesTest, JointPosFileHoldsOneRecordPerPosture) {
  const std::vector<Posture> postures = {MakePosture(1), MakePosture(100), MakePosture(-3)};
  Toolbox::WriteTrainJointPosFile(postures, 3);
  const std::string bytes = ReadBytes(SynPath("joint_pos_3.bin"));
  // 3 postures * 312 bytes.
  ASSERT_EQ(bytes.size(), 936u);
  const std::vector<float> floats = AsFloats(bytes);
  // A posture takes 26 * 3 = 78 floats. For p = 1, j = 2, k = 1 the index is 78 + 6 + 1 = 85,
  // where 100 - 2 = 98 is expected.
  for (size_t p = 0; p < postures.size(); ++p)
    for (int j = 0; j < kJointNum; ++j)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(floats[p * 78 + j * 3 + k], postures[p].joints[j][k]);
  // Bytes 312..323: joint 0 of the second posture.
  EXPECT_EQ(std::memcmp(bytes.data() + 312, &postures[1].joints[0], 12), 0);
}

TEST(DataFilesTest, EmptyVectorsLeaveEmptyFiles) {
  const std::string joints = SynPath("joint_pos_5.bin"), pixels = SynPath("pixel_pos_5.bin");
  // Old content is planted first, so an empty result shows that the writers replace the file even
  // when there is nothing to write.
  WriteBytes(joints, "older");
  WriteBytes(pixels, "older");
  Toolbox::WriteTrainJointPosFile({}, 5);
  Toolbox::WritePixelPosFile({}, 5);
  EXPECT_EQ(ReadBytes(joints), "");
  EXPECT_EQ(ReadBytes(pixels), "");
}

TEST(DataFilesTest, PixelPosFileHoldsTwelveBytesPerPosition) {
  // These values are all exact in single precision, so the comparison needs no tolerance.
  const std::vector<Ogre::Vector3> positions = {{1, 2, 3}, {-4.5f, 5e6f, 0.25f}};
  Toolbox::WritePixelPosFile(positions, 2);
  EXPECT_EQ(AsFloats(ReadBytes(SynPath("pixel_pos_2.bin"))),
            (std::vector<float>{1, 2, 3, -4.5f, 5e6f, 0.25f}));
}

TEST(DataFilesTest, LimbLengthsRoundTrip) {
  const float lengths[3][3] = {{1.5f, 2, 3}, {4, 5, 6}, {7, 8, 9.25f}};
  WriteBytes(SynPath("limb_length_4.bin"), std::string(50, 'x'));  // truncated, not appended to
  Toolbox::WriteLimbLengthFile(lengths, 4);
  EXPECT_EQ(ReadBytes(SynPath("limb_length_4.bin")).size(), 36u);
  float back[9] = {};
  testing::internal::CaptureStdout();
  Toolbox::ReadLimbLengthFile(back, 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Reading limb length file: " + SynPath("limb_length_4.bin") + "\n");
  // Both arrays are nine contiguous floats, so this also confirms that back[3 * r + c] is
  // lengths[r][c].
  EXPECT_EQ(std::memcmp(back, lengths, sizeof(back)), 0);
}

TEST(DataFilesTest, LongerFilesAreReadFromTheStart) {
  std::string bytes(40, '\0');
  const float values[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 99};
  std::memcpy(&bytes[0], values, 40);
  WriteBytes(SynPath("limb_length_6.bin"), bytes);
  float back[10] = {};
  // A guard value behind the nine floats: reading the whole 40-byte file would replace it with 99.
  back[9] = -1;
  Toolbox::ReadLimbLengthFile(back, 6);
  EXPECT_EQ(std::memcmp(back, values, 36), 0);
  EXPECT_EQ(back[9], -1);  // nothing beyond the nine floats is touched

  const float m[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  // 20 floats make 80 bytes, 16 more than a matrix takes.
  WriteBytes(SynPath("long_matrix.bin"), std::string(reinterpret_cast<const char*>(m), 80));
  const Ogre::Matrix4 read = Toolbox::ReadMatrix(SynPath("long_matrix.bin"));
  EXPECT_EQ(std::memcmp(read[0], m, 64), 0);
}

TEST(DataFilesDeathTest, ShortOrMissingFilesStop) {
  // Both files are one byte short of a full block, 35 of 36 and 63 of 64, the closest a file can
  // come without being accepted.
  WriteBytes(SynPath("limb_length_8.bin"), std::string(35, '\1'));
  WriteBytes(SynPath("short_matrix.bin"), std::string(63, '\1'));
  const int code = Utility::kCheckFailStatus;
  float lengths[9];
  EXPECT_EXIT(Toolbox::ReadLimbLengthFile(lengths, 8), ::testing::ExitedWithCode(code),
              "1 == ret.*ReadLimbLengthFile.*limb_length_8.bin");
  // No test here writes index 9, so this is the missing-file case.
  EXPECT_EXIT(Toolbox::ReadLimbLengthFile(lengths, 9), ::testing::ExitedWithCode(code),
              "1 == ret.*limb_length_9.bin");
  EXPECT_EXIT(Toolbox::ReadMatrix(SynPath("short_matrix.bin")), ::testing::ExitedWithCode(code),
              "1 == ret.*ReadMatrix.*short_matrix.bin");
  EXPECT_EXIT(Toolbox::ReadMatrix(SynPath("missing.bin")), ::testing::ExitedWithCode(code),
              "1 == ret.*missing.bin");
}

TEST(DataFilesDeathTest, FilesThatCannotBeCreatedStop) {
  struct Case {
    // The expression that Utility_Check quotes in its message, which is the name of the FILE
    // pointer in the writer. Renaming such a variable means changing the table too.
    const char* check;
    std::function<void()> write;
  };
  const float lengths[3][3] = {};
  // Empty on purpose: with no record to write, only the failed open can stop the call.
  const std::vector<Posture> postures;
  const Case cases[] = {
      {"fileVM", [] { Toolbox::WriteMatrix(Ogre::Matrix4::IDENTITY, "/nonexistent/dir/m.bin"); }},
      {"joint_pos_file", [&] { Toolbox::WriteJointPosFile(postures, "/nonexistent/dir/j.bin"); }},
      {"pixel_pos_file",
       [] {
         Config()->train_pixel_pos_fpath = "/nonexistent/dir/p_%d.bin";
         Toolbox::WritePixelPosFile({}, 1);
       }},
      {"ll",
       [&] {
         Config()->train_limb_length_fpath = "/nonexistent/dir/l_%d.bin";
         Toolbox::WriteLimbLengthFile(lengths, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check);
    // Utility_Check reports on standard output: send it where the death test looks.
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          c.write();
        },
        ::testing::ExitedWithCode(255), std::string("Utility_Check\\(") + c.check + "\\)");
  }
}

TEST(DataFilesDeathTest, PatternsThatPrintfCannotTakeStop) {
  const float lengths[3][3] = {};
  // In turn: a conversion that is not an integer, two conversions, a length modifier, a percent
  // sign with nothing after it, and %n, which makes printf write through a pointer.
  for (const char* pattern : {"limbs_%s.bin", "limbs_%d_%d.bin", "limbs_%ld.bin", "limbs_%", "a%n"}) {
    SCOPED_TRACE(pattern);
    EXPECT_EXIT(
        {
          Config()->train_limb_length_fpath = pattern;
          Toolbox::WriteLimbLengthFile(lengths, 1);
        },
        ::testing::ExitedWithCode(Utility::kCheckFailStatus), "must hold at most one integer conversion");
  }
  // These are fine: a literal percent sign, flags and width, no conversion at all.
  const std::string configured = Config()->train_limb_length_fpath;
  for (const char* pattern : {"limbs_100%%_%05d.bin", "limbs_%-3i.bin", "limbs.bin"}) {
    // These calls succeed and run in the test process itself, so the changed pattern would
    // persist; hence the saved value that is put back after the loop.
    Config()->train_limb_length_fpath = SynPath(pattern);
    Toolbox::WriteLimbLengthFile(lengths, 1);
  }
  Config()->train_limb_length_fpath = configured;
  // Index 1 becomes 00001 under %05d, while "%%" shrinks to one percent sign. Under %-3i it
  // becomes "1" followed by two spaces.
  EXPECT_TRUE(Utility::exist(SynPath("limbs_100%_00001.bin").c_str()));
  EXPECT_TRUE(Utility::exist(SynPath("limbs_1  .bin").c_str()));
  EXPECT_TRUE(Utility::exist(SynPath("limbs.bin").c_str()));
}

}  // namespace
