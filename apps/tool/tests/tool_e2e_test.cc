// End-to-end tests of the mouse_pose command line, run as a lab's scripts run
// it: exit statuses, where options and paths may go, what a missing forest or
// display says, a session that starts with the mouse in the cage, and Ctrl-C
// followed by --resume.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/live/tests/live_fixture.h"
#include "util/test_config.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A program started in `cwd` with extra environment (an empty value unsets the
// variable), its output going to files.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
          const std::map<std::string, std::string>& env = {}) {
    dir_ = testing_util::MakeTempDir();
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(126);
      dup2(open((dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      dup2(open((dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      for (const auto& kv : env) {
        if (kv.second.empty()) {
          unsetenv(kv.first.c_str());
        } else {
          setenv(kv.first.c_str(), kv.second.c_str(), 1);
        }
      }
      std::vector<char*> argv = {const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Process() {
    if (status_ == -1) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  void Signal(int sig) { kill(pid_, sig); }
  // The exit status (128 + signal when killed by one).
  int Wait() {
    if (status_ != -1) return status_;
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  std::string Out() const { return ReadFile(dir_ + "/out"); }
  std::string Err() const { return ReadFile(dir_ + "/err"); }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int status_ = -1;
};

nlohmann::json ReadJson(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live_testing::FixtureOptions options;
    options.frame_num = 160;
    options.first_mouse_frame = 0;  // the mouse is there from the first frame
    fx_ = live_testing::MakeFixture(options);
    config_ = fx_.data_path + "/config_data/pose_config.ini";
  }
  live_testing::Fixture fx_;
  std::string config_;
};

// The command-line cases a script meets, in one table.
TEST_F(ToolTest, CommandLineCases) {
  // A configuration whose data_path is relative: taken from its own folder.
  const std::string relative_dir = fx_.root + "/relative/config_data";
  fs::create_directories(relative_dir);
  const std::string relative = testing_util::WriteConfig(
      relative_dir, {{"data_path", "../../data"}, {"tree_num", "1"}, {"test_sub_num", "0"}});
  // A configuration naming a forest that was never trained.
  const std::string untrained_dir = fx_.root + "/untrained";
  fs::create_directories(untrained_dir);
  const std::string untrained = testing_util::WriteConfig(
      untrained_dir, {{"data_path", untrained_dir + "/data"}, {"tree_num", "1"}, {"test_sub_num", "0"}});
  const std::string out = fx_.root + "/out";
  struct Case {
    const char* name;
    bool live;  // mouse_pose_live instead of mouse_pose
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    const char* message;  // in standard error or output
  } cases[] = {
      {"UnknownOption", false, {"track", fx_.capture_dir, "-o", out, "--bogus"}, {}, 1, "--bogus"},
      {"NoSubcommand", false, {}, {}, 1, "A subcommand is required"},
      {"Help", false, {"--help"}, {}, 1, "track"},
      {"BadValue", false, {"track", fx_.capture_dir, "-o", out, "--threads", "0"}, {}, 1, "--threads"},
      {"ConfigAfterSubcommand", false, {"track", fx_.capture_dir, "-o", out + "/a", "--config", config_}, {}, 0,
       "160 frames tracked"},
      {"ConfigBeforeSubcommand", false, {"--config", config_, "track", fx_.capture_dir, "-o", out + "/b"}, {}, 0,
       "160 frames tracked"},
      {"RelativeDataPath", false, {"track", fx_.capture_dir, "-o", out + "/c", "--config", relative}, {}, 0,
       "160 frames tracked"},
      {"MissingForest", false, {"track", fx_.capture_dir, "-o", out + "/d", "--config", untrained}, {}, 1,
       "/generated/synthetic/btests.txt is missing: make the forest with `mouse_pose train`"},
      {"LiveWithoutDisplay", true, {}, {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, 1,
       "needs a display: DISPLAY is not set"},
      {"LiveWithDeadDisplay", true, {}, {{"DISPLAY", ":987"}, {"QT_QPA_PLATFORM", ""}}, 1,
       "no X server answers on display :987"},
  };
  for (const Case& c : cases) {
    // From the root folder: no path depends on the working directory.
    Process p(c.live ? MP_LIVE_EXE : MP_TOOL_EXE, c.args, c.live ? fx_.run_dir : "/", c.env);
    EXPECT_EQ(c.status, p.Wait()) << c.name << "\n" << p.Out() << p.Err();
    EXPECT_NE(std::string::npos, (p.Err() + p.Out()).find(c.message)) << c.name << "\n" << p.Out() << p.Err();
  }
  // The missing forest is found before any output is made.
  EXPECT_FALSE(fs::exists(out + "/d"));
}

// A session that starts with the mouse in the cage, sitting still: tracked
// from frame 0, every frame with the mouse (whether or not it sat still long
// enough to enter the background first).
TEST_F(ToolTest, MouseStillFromTheFirstFrame) {
  const std::string capture = fx_.root + "/still", out = fx_.root + "/still_out";
  Process synth(MP_TOOL_EXE,
                {"--config", config_, "synth", "--out", capture, "--empty", "0", "--still", "60", "--frames", "150",
                 "--seed", "5"},
                "/");
  ASSERT_EQ(0, synth.Wait()) << synth.Err();
  Process track(MP_TOOL_EXE, {"--config", config_, "track", capture, "-o", out}, "/");
  ASSERT_EQ(0, track.Wait()) << track.Err();
  const nlohmann::json summary = ReadJson(out + "/summary.json");
  EXPECT_EQ(0, summary["first_tracked_frame"]);
  EXPECT_EQ(150, summary["frames_tracked"]);
  EXPECT_EQ(0, summary["frames_without_mouse"]);
}

// Ctrl-C at several points: the exit status is 130, the files open in the
// tools labs use and hold every frame written; --resume then writes the files
// of an uninterrupted run.
TEST_F(ToolTest, InterruptThenResume) {
  // Enough frames that the last stop lands mid-recording on a fast machine;
  // the sanitizer build, 3 to 5 times slower, stops there with half of them.
  const int frames = testing_util::kSanitizerBuild ? 350 : 700;
  live_testing::FixtureOptions options;
  options.frame_num = frames;
  options.first_mouse_frame = 99;
  const live_testing::Fixture fx = live_testing::MakeFixture(options);
  const std::string config = fx.data_path + "/config_data/pose_config.ini";
  const std::string whole = fx.root + "/whole";
  Process reference(MP_TOOL_EXE, {"--config", config, "track", fx.capture_dir, "-o", whole, "--threads", "1"}, "/");
  ASSERT_EQ(0, reference.Wait()) << reference.Err();
  // Where to stop: once the output folder exists (while the background is
  // learned), once the first rows are saved, and some 150 rows later.
  for (long long state_bytes : {-1LL, 0LL, 60000LL}) {
    const std::string out = fx.root + "/stopped" + std::to_string(state_bytes);
    Process track(MP_TOOL_EXE, {"--config", config, "track", fx.capture_dir, "-o", out, "--threads", "1"}, "/");
    const std::string rows = out + "/.track_state/rows.bin";
    for (int i = 0; i < 600; ++i) {
      std::error_code ec;
      if (state_bytes < 0 ? fs::exists(out, ec)
                          : fs::exists(rows, ec) && static_cast<long long>(fs::file_size(rows, ec)) > state_bytes) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    track.Signal(SIGINT);
    ASSERT_EQ(130, track.Wait()) << track.Err();
    const nlohmann::json summary = ReadJson(out + "/summary.json");
    EXPECT_EQ("interrupted", summary["status"]);
    const int written = summary["frames_tracked"];
    EXPECT_LT(written, frames);
    EXPECT_EQ(written - 1, summary["last_frame_written"]);  // tracking starts at frame 0
    // The files open as a lab reads them, with every frame written.
    const std::string check =
        "import h5py, pandas, sys\n"
        "h = h5py.File(sys.argv[1] + '/joints.h5')\n"
        "c = pandas.read_csv(sys.argv[1] + '/joints.csv', header=[0, 1, 2], index_col=0)\n"
        "assert len(h['frame']) == len(c) == int(sys.argv[2]), (len(h['frame']), len(c))\n";
    Process python("/usr/bin/python3", {"-c", check, out, std::to_string(written)}, "/");
    EXPECT_EQ(0, python.Wait()) << python.Err();

    Process resume(MP_TOOL_EXE, {"--config", config, "track", fx.capture_dir, "-o", out, "--resume"}, "/");
    ASSERT_EQ(0, resume.Wait()) << resume.Err();
    if (written > 0) {
      EXPECT_NE(std::string::npos, resume.Out().find("Resuming")) << resume.Out();
    }
    EXPECT_EQ(ReadFile(whole + "/joints.csv"), ReadFile(out + "/joints.csv"));
    EXPECT_EQ(ReadFile(whole + "/trajectory.png"), ReadFile(out + "/trajectory.png"));
    const std::string same =
        "import h5py, numpy, sys\n"
        "a, b = h5py.File(sys.argv[1] + '/joints.h5'), h5py.File(sys.argv[2] + '/joints.h5')\n"
        "names = []\n"
        "a.visititems(lambda k, v: names.append(k) if isinstance(v, h5py.Dataset) else None)\n"
        "assert names\n"
        "for k in names:\n"
        "  x, y = a[k][()], b[k][()]\n"
        "  assert numpy.array_equal(x, y, equal_nan=x.dtype.kind == 'f'), k\n";
    Process compare("/usr/bin/python3", {"-c", same, whole, out}, "/");
    EXPECT_EQ(0, compare.Wait()) << compare.Err();
  }
}

}  // namespace
