#include "apps/live/app.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apps/live/snagger.h"

namespace App {

void ShowHelp() {
  fputs(kHelpText, stdout);
  fflush(stdout);
  exit(1);
}

void ApplyOptions(int argc, char** argv, Snagger* snagger) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "--writeToDisk") == 0) {
      snagger->pose_enabled = false;
    } else if (strcmp(arg, "--loadBkg") == 0) {
      snagger->load_background = true;
    } else if (strcmp(arg, "--online") == 0) {
      snagger->source_mode = CameraSource;
    } else if (strcmp(arg, "--help") == 0) {
      ShowHelp();
    } else {
      printf("Invalid parameter passed to program!\n");
      ShowHelp();
    }
  }
}

namespace {

// Connects to a local X server's socket: the file in /tmp/.X11-unix, or the
// abstract one of the same name.
bool LocalServerAnswers(const std::string& number) {
  const std::string path = "/tmp/.X11-unix/X" + number;
  for (bool abstract : {false, true}) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;  // abstract names start with a NUL byte
    std::memcpy(address.sun_path + offset, path.c_str(), path.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    close(fd);
    if (connected) return true;
  }
  return false;
}

}  // namespace

std::string MissingDisplay() {
  const char* platform = getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && *platform != '\0' && std::strncmp(platform, "xcb", 3) != 0) return "";
  const char* display = getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return "DISPLAY is not set";
  // ":N" or ":N.S": a local server; anything else (a host, a forwarded
  // display) is left to the toolkit.
  const std::string name = display;
  if (name[0] != ':') return "";
  const std::string number = name.substr(1, name.find('.') == std::string::npos ? std::string::npos : name.find('.') - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return "";
  return LocalServerAnswers(number) ? "" : "no X server answers on display " + name;
}

}  // namespace App
