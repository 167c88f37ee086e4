// Start-up of the live program: the command line and the help text.
#ifndef MOUSE_POSE_APPS_LIVE_APP_H_
#define MOUSE_POSE_APPS_LIVE_APP_H_

#include <string>

class Snagger;

namespace App {

// The help text, as printed; the one source the tests compare with.
inline constexpr char kHelpText[] =
    "\nThis program estimates 3D pose of mouse from top-mounted Primensense camera.\n"
    "By default it runs in demo mode, where it reads images from disk (not camera).\n"
    "\n"
    "Use these options to customize its behavior:\n"
    "--online   :Read from camera\n"
    "--loadBkg  :Load background model from file\n"
    "--help     :Show this help\n";

// Prints kHelpText and ends the process with status 1.
[[noreturn]] void ShowHelp();

// Applies the options argv[1..argc-1], left to right, each compared as a whole
// string: --writeToDisk, --loadBkg, --online, --help. Anything else prints
// "Invalid parameter passed to program!" and the help.
void ApplyOptions(int argc, char** argv, Snagger* snagger);

// Empty when a window can be shown; else what is missing. The window toolkit
// aborts the process when it finds no display, so the program asks first:
// with the X platform (the default) DISPLAY must be set and, for a local
// display (":N"), its server must accept a connection.
std::string MissingDisplay();

}  // namespace App

#endif  // MOUSE_POSE_APPS_LIVE_APP_H_
