#include "apps/live/tests/live_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "util/test_config.h"
#include "util/wait_budget.h"

namespace live_testing {

namespace {

using testing_util::WaitBudget;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a shell command and returns its standard output.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[256];
  while (fgets(buf, sizeof(buf), pipe) != nullptr) out += buf;
  pclose(pipe);
  return out;
}

}  // namespace

XServer::XServer() {
  // A display number of our own. With -displayfd Xvfb writes the number to
  // the pipe once it accepts connections, so the wait is on that, not on a
  // guess; but then it takes no lock file, even for an explicit number, and a
  // second server on the same number replaces the first one's socket and
  // removes it when it ends (the first test's screenshots and program then
  // find no server). So the number is taken with a lock of our own, released
  // by the kernel when its holders end (never stale), held while the server
  // lives; a number with another server's lock file or socket is skipped.
  // With "-nolisten local" no abstract socket of another network namespace
  // can shadow ours. With "-noreset" the server does not reset when its last
  // client leaves: the xdotool polls come and go while the program connects,
  // and a reset drops a client still connecting ("could not connect to
  // display"). Each server of a process starts from a new number, so a test
  // never reuses the display its predecessor just left.
  static int servers_started = 0;
  const int first = servers_started++ * 11;
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int number = 100 + (getpid() * 7 + first + attempt * 37) % 800;
    const std::string display = ":" + std::to_string(number);
    if (!LockNumber(number)) continue;
    struct stat taken;
    if (stat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &taken) == 0 ||
        stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &taken) == 0) {
      UnlockNumber();
      continue;
    }
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("no pipe for Xvfb");
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      fcntl(lock_fd_, F_SETFD, 0);  // the server holds the number's lock as long as it runs
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      const std::string fd = std::to_string(ready[1]);
      execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1600x1100x24",
             "-nolisten", "tcp", "-nolisten", "local", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    // The number arrives as a line once the server is ready; end of file
    // first means it exited (the number was taken).
    std::string written;
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n') written += c;
    close(ready[0]);
    if (pid_ > 0 && written == std::to_string(number)) {
      display_ = display;
      return;
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    UnlockNumber();
  }
  pid_ = -1;
  throw std::runtime_error("no Xvfb server could be started");
}

XServer::~XServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  UnlockNumber();
}

std::string XServer::LockFilePath() {
  // A user's own: another user's file would not open for writing. Servers of
  // two users stay apart anyway, as neither can remove the other's socket
  // from the sticky socket directory.
  return "/tmp/mouse_pose_displays_" + std::to_string(getuid()) + ".lock";
}

bool XServer::LockNumber(int number) {
  // One file for all numbers, byte `number` locked: an open-file-description
  // lock belongs to this open file, which the server inherits.
  const std::string path = LockFilePath();
  lock_fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + strerror(errno));
  struct flock byte {};
  byte.l_type = F_WRLCK;
  byte.l_whence = SEEK_SET;
  byte.l_start = number;
  byte.l_len = 1;
  if (fcntl(lock_fd_, F_OFD_SETLK, &byte) == 0) return true;
  UnlockNumber();
  return false;
}

void XServer::UnlockNumber() {
  if (lock_fd_ >= 0) close(lock_fd_);
  lock_fd_ = -1;
}

std::string XServer::Describe() const {
  const bool running = pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
  struct stat socket_stat;
  const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
  const bool socket_there = stat(socket.c_str(), &socket_stat) == 0;
  return "Xvfb " + display_ + (running ? " running" : " gone") + ", socket " + socket +
         (socket_there ? " present" : " missing");
}

LiveSession::LiveSession(const XServer& server, const std::string& program, const std::string& run_dir,
                         const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env)
    : server_(server), run_dir_(run_dir) {
  static int session_count = 0;
  const std::string tag = std::to_string(session_count++);
  out_path_ = run_dir + "/stdout" + tag + ".txt";
  err_path_ = run_dir + "/stderr" + tag + ".txt";
  runtime_dir_ = testing_util::MakeTempDir();
  chmod(runtime_dir_.c_str(), 0700);
  pid_ = fork();
  if (pid_ == 0) {
    if (chdir(run_dir.c_str()) != 0) _exit(126);
    dup2(open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    setenv("DISPLAY", server_.display().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The tests check exit statuses; in a sanitizer build a leak report at
    // exit would replace them, and the window toolkit (Qt, fontconfig) keeps
    // allocations it never frees. So the live program runs without leak
    // detection, whatever the suite sets (the last setting wins); its parts
    // are leak-checked in their own tests.
    const char* asan = getenv("ASAN_OPTIONS");
    const std::string asan_options = asan != nullptr ? asan : "";
    setenv("ASAN_OPTIONS", (asan_options + (asan_options.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
    for (const auto& kv : env) {
      if (kv.second.empty()) {
        unsetenv(kv.first.c_str());
      } else {
        setenv(kv.first.c_str(), kv.second.c_str(), 1);
      }
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
}

LiveSession::~LiveSession() {
  if (!Exited()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool LiveSession::Exited() {
  if (status_ != -1) return true;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

bool LiveSession::FindWindow(double timeout_sec) {
  for (WaitBudget budget(timeout_sec); budget.Left();) {
    std::istringstream ids(Capture("DISPLAY=" + server_.display() +
                                   " xdotool search --onlyvisible --name 'Esc to quit' 2>/dev/null"));
    if (ids >> window_) return true;
    if (Exited()) {
      fprintf(stderr, "the program ended before its window appeared (%s)\n", server_.Describe().c_str());
      return false;
    }
    Sleep(100);
  }
  ReportHang("its window to appear", timeout_sec);
  return false;
}

void LiveSession::SendKey(const std::string& key) {
  const std::string command = "DISPLAY=" + server_.display() + " xdotool key --window " + window_ +
                              " " + key + " 2>/dev/null";
  if (system(command.c_str()) != 0) fprintf(stderr, "xdotool failed: %s\n", command.c_str());
}

cv::Mat LiveSession::Screenshot() {
  const std::string path = run_dir_ + "/shot.png";
  const std::string command = "DISPLAY=" + server_.display() + " import -window " + window_ + " " +
                              path + " 2>/dev/null";
  if (system(command.c_str()) != 0) return cv::Mat();
  const cv::Mat shot = cv::imread(path, cv::IMREAD_COLOR);
  if (shot.empty()) return cv::Mat();
  const cv::Point at = LocateCanvas(shot);
  if (at.x < 0) return cv::Mat();
  return shot(cv::Rect(at, cv::Size(1280, 960))).clone();
}

cv::Mat LiveSession::WaitForCanvas(const std::function<bool(const cv::Mat&)>& accept,
                                   double timeout_sec) {
  cv::Mat canvas;
  for (WaitBudget budget(timeout_sec); budget.Left();) {
    canvas = Screenshot();
    if (!canvas.empty() && accept(canvas)) return canvas;
    Sleep(100);
  }
  if (!canvas.empty()) cv::imwrite(run_dir_ + "/last_canvas.png", canvas);
  ReportHang("the canvas it should show", timeout_sec);
  return cv::Mat();
}

void LiveSession::ReportHang(const std::string& what, double timeout_sec) {
  if (Exited()) return;  // an early end is the test's to report
  // Where each thread of the program is: what a hang in the window toolkit,
  // the camera runtime or the program itself looks like, for the log.
  const std::string threads =
      Capture("timeout 30 gdb -batch -nx -p " + std::to_string(pid_) +
              " -ex 'set print frame-arguments none' -ex 'thread apply all bt 12' 2>&1 | grep -v '^\\[New LWP'");
  const std::string err = Stderr();
  fprintf(stderr, "waited %.0f s for %s; %s; the program's standard error:\n%s\nits threads:\n%s\n", timeout_sec,
          what.c_str(), server_.Describe().c_str(), err.substr(err.size() > 4000 ? err.size() - 4000 : 0).c_str(),
          threads.c_str());
}

std::string LiveSession::Stdout() const { return ReadFile(out_path_); }
std::string LiveSession::Stderr() const { return ReadFile(err_path_); }

bool LiveSession::WaitForOutput(const std::string& text, double timeout_sec) {
  for (WaitBudget budget(timeout_sec); budget.Left();) {
    if (Stdout().find(text) != std::string::npos) return true;
    if (Exited()) return Stdout().find(text) != std::string::npos;
    Sleep(50);
  }
  ReportHang("\"" + text + "\"", timeout_sec);
  return false;
}

int LiveSession::WaitForExit(double timeout_sec) {
  for (WaitBudget budget(timeout_sec); budget.Left();) {
    if (Exited()) return status_;
    Sleep(50);
  }
  ReportHang("its exit", timeout_sec);
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  status_ = -2;
  return -1;
}

bool WaitUntil(const std::function<bool()>& done, double timeout_sec) {
  for (WaitBudget budget(timeout_sec); budget.Left();) {
    if (done()) return true;
    Sleep(50);
  }
  return done();
}

cv::Point LocateCanvas(const cv::Mat& shot) {
  if (shot.cols < 1280 || shot.rows < 960) return cv::Point(-1, -1);
  cv::Mat black;
  cv::inRange(shot, cv::Scalar(0, 0, 0), cv::Scalar(0, 0, 0), black);
  // The canvas's left border: the first column black over nearly all 960 rows.
  int x0 = -1;
  for (int x = 0; x + 1280 <= shot.cols && x0 < 0; ++x) {
    if (cv::countNonZero(black.col(x)) >= 950) x0 = x;
  }
  if (x0 < 0) return cv::Point(-1, -1);
  for (int y = 0; y + 960 <= shot.rows; ++y) {
    if (cv::countNonZero(black(cv::Rect(x0, y, 1280, 1))) == 1280) return cv::Point(x0, y);
  }
  return cv::Point(-1, -1);
}

int CountColor(const cv::Mat& image, const cv::Rect& area, const cv::Scalar& bgr) {
  cv::Mat match;
  cv::inRange(image(area), bgr, bgr, match);
  return cv::countNonZero(match);
}

cv::Rect ColorBox(const cv::Mat& image, const cv::Rect& area, const cv::Scalar& bgr) {
  cv::Mat match;
  cv::inRange(image(area), bgr, bgr, match);
  if (cv::countNonZero(match) == 0) return cv::Rect();
  return cv::boundingRect(match) + area.tl();
}

}  // namespace live_testing
