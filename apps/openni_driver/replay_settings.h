// Settings of the replay camera: an OpenNI2 driver that presents a recorded
// capture directory (numbered depth and colour PNG files) as a live depth camera,
// and can imitate the faults of a real one. Settings come from MP_REPLAY_*
// environment variables and, optionally, a key=value file named by
// MP_REPLAY_CONFIG (the variables win). Read once, when OpenNI loads the driver.
#ifndef MOUSE_POSE_OPENNI_DRIVER_REPLAY_SETTINGS_H_
#define MOUSE_POSE_OPENNI_DRIVER_REPLAY_SETTINGS_H_

#include <functional>
#include <string>

namespace Replay {

// What a stream shows once the recording's last frame has been served.
enum class AtEnd { kLoop, kHold };

enum class StreamKind { kNone, kDepth, kColor };

// Camera faults to imitate, all off by default.
struct Faults {
  bool no_depth_sensor = false;
  bool no_color_sensor = false;
  bool open_fails = false;
  bool depth_create_fails = false;
  bool color_create_fails = false;
  bool depth_start_fails = false;
  bool color_start_fails = false;
  bool registration_unsupported = false;
  bool registration_set_fails = false;
};

struct Settings {
  std::string dir;  // the capture directory; empty: the driver offers no device
  int fps = 30;
  std::string depth_pattern = "depth_%05d.png";
  std::string color_pattern = "color_%05d.png";
  AtEnd at_end = AtEnd::kLoop;
  int depth_format = 100;  // OniPixelFormat of the depth stream
  int color_format = 200;  // OniPixelFormat of the colour stream: RGB888 or GRAY8
  Faults faults;
  StreamKind stall = StreamKind::kNone;  // the stream that stops delivering
  int stall_after = 0;                   // frames it delivers before it stalls
  int stall_ms = 0;                      // how long it stalls; 0: for good
  int drop_every = 0;                    // every Nth frame is never delivered; 0: none
};

constexpr const char* kConfigVar = "MP_REPLAY_CONFIG";

// Looks a variable up by name; nullptr when unset. The driver passes getenv.
using Lookup = std::function<const char*(const char*)>;

// Fills *settings from the variables (and the file named by MP_REPLAY_CONFIG).
// On a bad value or file returns false with *error naming the variable (or file
// and line) and the value; *settings then holds what was read up to there.
bool ReadSettings(const Lookup& lookup, Settings* settings, std::string* error);

// True if pattern is a printf pattern with exactly one integer conversion
// (%d, %i or %u with optional flags, width and precision) and no other
// conversion than "%%", so it is safe to format with one int. A width or
// precision above 255, the longest file name, is refused: no frame file can
// have such a name, and formatting it would fill memory.
bool IsFramePattern(const std::string& pattern);

// dir + "/" + pattern formatted with number.
std::string FramePath(const std::string& dir, const std::string& pattern, int number);

}  // namespace Replay

#endif  // MOUSE_POSE_OPENNI_DRIVER_REPLAY_SETTINGS_H_
