// mouse_pose_live: estimates the 3D pose of a mouse seen from above by a depth
// camera, from a recorded capture (default) or the live camera (--online), and
// shows it in one window. Run from the build directory.
#include <cstdio>
#include <string>

#include "apps/live/app.h"
#include "apps/live/snagger.h"
#include "util/config.h"

int main(int argc, char** argv) {
  // Messages reach a pipe or a log file line by line.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string missing = App::MissingDisplay();
  if (!missing.empty()) {
    fprintf(stderr, "mouse_pose_live shows a window and needs a display: %s (on a machine without one, "
                    "`mouse_pose track` tracks recordings)\n", missing.c_str());
    return 1;
  }
  Config()->Read(kDefaultConfigPath);
  Snagger snagger;
  App::ApplyOptions(argc, argv, &snagger);
  snagger.Init();
  snagger.Run();
}
