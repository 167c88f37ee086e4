// Running outside programs without a shell: arguments pass unchanged, output
// and exit status come back, failures name the command.
#include "cluster/process.h"

#include <gtest/gtest.h>

namespace Cluster {
namespace {

// The command substitution, the quotes and the lone * must arrive literally; a shell in between
// would run, strip or expand them.
TEST(ProcessTest, ArgumentsPassUnchangedAndOutputIsCaptured) {
  ProcessResult r = RunProcess({"printf", "%s|%s|", "a b; $(rm -rf x) 'q'", "*"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ("a b; $(rm -rf x) 'q'|*|", r.output);
  EXPECT_TRUE(r.error.empty());
}

TEST(ProcessTest, FailureNamesTheCommandAndWhatItSaid) {
  // The message takes its detail from standard error, while "partial" stays in the output. The
  // trailing x only becomes $0 of the inner shell.
  ProcessResult r = RunProcess({"sh", "-c", "echo partial; echo 'sbatch: error: invalid partition' >&2; exit 3", "x"});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(3, r.exit_status);
  EXPECT_EQ("partial\n", r.output);
  EXPECT_NE(std::string::npos, r.error.find("sh -c")) << r.error;
  EXPECT_NE(std::string::npos, r.error.find("exit status 3")) << r.error;
  EXPECT_NE(std::string::npos, r.error.find("invalid partition")) << r.error;

  ProcessResult missing = RunProcess({"no-such-program-mp", "--x"});
  EXPECT_FALSE(missing.started);
  EXPECT_NE(std::string::npos, missing.error.find("cannot run no-such-program-mp --x")) << missing.error;
}

// 300000 bytes exceed the default Linux pipe capacity of 65536, so reading one stream to its end
// before the other would leave the child blocked on its second write.
TEST(ProcessTest, LargeOutputOnBothStreamsDoesNotBlock) {
  ProcessResult r = RunProcess({"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ(300000u, r.output.size());
  EXPECT_EQ(300000u, r.errors.size());
}

TEST(ProcessTest, ShellQuote) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"/opt/bin/mouse_pose", "/opt/bin/mouse_pose"}, {"", "''"}, {"a b", "'a b'"},
               {"it's", "'it'\\''s'"}, {"$HOME", "'$HOME'"}, {"--time=1-00:00:00", "--time=1-00:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(c.out, ShellQuote(c.in));
  // A round trip through a real shell: the text must come back with $HOME and the backticks
  // unexpanded.
  const ProcessResult r = RunProcess({"sh", "-c", "printf %s " + ShellQuote("it's $HOME `x` \"y\"")});
  EXPECT_EQ("it's $HOME `x` \"y\"", r.output);
}

}  // namespace
}  // namespace Cluster
