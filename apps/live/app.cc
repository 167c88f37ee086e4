#include "apps/live/app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace App
