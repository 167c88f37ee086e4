#include "apps/live/app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apps/live/snagger.h"

namespace App {

void ShowHelp() {
  printf(
      "\nThis program estimates 3D pose of mouse from top-mounted Primensense camera.\n"
      "By default it runs in demo mode, where it reads images from disk (not camera).\n"
      "\n"
      "Use these options to customize its behavior:\n"
      "--online   :Read from camera\n"
      "--loadBkg  :Load background model from file\n"
      "--help     :Show this help\n");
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

}  // namespace App
