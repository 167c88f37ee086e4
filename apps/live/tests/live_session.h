// Drives the live program in a real window for end-to-end tests: a private
// Xvfb server, the program started in a fixture's working directory with its
// output captured, keys sent with xdotool and screenshots taken with
// ImageMagick's import, from which the program's canvas is cut out.
#ifndef MOUSE_POSE_APPS_LIVE_TESTS_LIVE_SESSION_H_
#define MOUSE_POSE_APPS_LIVE_TESTS_LIVE_SESSION_H_

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace live_testing {

// An Xvfb server on a free display number of its own choosing, ready to
// accept connections once constructed (throws std::runtime_error when no
// server starts); stopped on destruction.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  const std::string& display() const { return display_; }
  // What a failed test should know about the server: whether it still runs
  // and whether its socket is there.
  std::string Describe() const;
  // The file whose byte N a test locks while its server runs on display :N.
  static std::string LockFilePath();

 private:
  // Takes this process's lock on display `number` (false: another test holds
  // it); the lock is released by UnlockNumber and when its holders end.
  bool LockNumber(int number);
  void UnlockNumber();

  pid_t pid_ = -1;
  int lock_fd_ = -1;
  std::string display_;
};

class LiveSession {
 public:
  // Starts `program` with args in run_dir, on the server's display, with the
  // extra environment variables env. Output goes to files under run_dir.
  LiveSession(const XServer& server, const std::string& program, const std::string& run_dir,
              const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {});
  ~LiveSession();
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

  // Waits for the window titled with "Esc to quit"; false on timeout.
  bool FindWindow(double timeout_sec = 60);
  // Sends one key (xdotool key name: "a", "s", "q", "Escape") to the window.
  void SendKey(const std::string& key);
  // The program's canvas (960 x 1280, BGR) cut out of a screenshot of the
  // window; empty when the canvas cannot be found.
  cv::Mat Screenshot();
  // Takes screenshots until accept(canvas) holds; returns the last one (empty
  // on timeout).
  cv::Mat WaitForCanvas(const std::function<bool(const cv::Mat&)>& accept, double timeout_sec = 60);

  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until standard output holds text; false on timeout or exit.
  bool WaitForOutput(const std::string& text, double timeout_sec = 60);
  // Waits for the process to end; its exit status, or -1 on timeout (the
  // process is then killed), or 128 + signal.
  int WaitForExit(double timeout_sec = 60);

 private:
  bool Exited();
  // After a wait ran out with the program still running: prints what it
  // waited for, the program's standard error and its threads' stacks.
  void ReportHang(const std::string& what, double timeout_sec);

  const XServer& server_;
  std::string run_dir_;
  std::string out_path_;
  std::string err_path_;
  std::string runtime_dir_;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string window_;
};

// Checks done() every 50 ms until it holds (true) or timeout_sec has passed
// (false); the timeout only bounds a run that has already failed. Every wait
// here counts time as a testing_util::WaitBudget does: a pause of the whole
// machine does not use it up.
bool WaitUntil(const std::function<bool()>& done, double timeout_sec = 60);

// Where the canvas sits in a screenshot: the first column and row of its
// black outer border. (-1, -1) when not found.
cv::Point LocateCanvas(const cv::Mat& shot);

// Number of pixels of exactly this colour in area of image.
int CountColor(const cv::Mat& image, const cv::Rect& area, const cv::Scalar& bgr);

// Bounding box of the pixels of exactly this colour in area (in image
// coordinates); empty when there are none.
cv::Rect ColorBox(const cv::Mat& image, const cv::Rect& area, const cv::Scalar& bgr);

}  // namespace live_testing

#endif  // MOUSE_POSE_APPS_LIVE_TESTS_LIVE_SESSION_H_
