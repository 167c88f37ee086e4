// libFuzzer target for the replay camera's outside input: its settings (the
// MP_REPLAY_* variables and the file MP_REPLAY_CONFIG names) and the frame
// files it serves.
//
// Input, in three parts split at NUL bytes: lines "NAME=value" (the
// variables), the text of the settings file (when the part is there,
// MP_REPLAY_CONFIG names it), and the bytes of a frame file.
//
// Checks, besides what the sanitizers catch: settings that are accepted are
// within their documented ranges (frames per second 1 to 1000, patterns with
// one integer conversion, known pixel formats, counts not negative); a
// rejection names what it rejects; a frame file loads into exactly one
// frame's bytes for its format or is rejected with a message.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "replay_frames.h"
#include "replay_settings.h"

namespace {

std::string g_dir;

std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, at)) parts.push_back(part);
  return parts;
}

void CheckSettings(const std::map<std::string, std::string>& env) {
  Replay::Settings settings;
  std::string error;
  const Replay::Lookup lookup = [&env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  if (!Replay::ReadSettings(lookup, &settings, &error)) {
    if (error.empty()) __builtin_trap();
    return;
  }
  if (settings.fps < 1 || settings.fps > 1000) __builtin_trap();
  if (!Replay::IsFramePattern(settings.depth_pattern) || !Replay::IsFramePattern(settings.color_pattern)) {
    __builtin_trap();
  }
  if (settings.depth_format < 100 || settings.depth_format > 103) __builtin_trap();
  if (settings.color_format != 200 && settings.color_format != 202) __builtin_trap();
  if (settings.stall_after < 0 || settings.stall_ms < 0) __builtin_trap();
  if (settings.drop_every < 0 || settings.drop_every == 1) __builtin_trap();
  // An accepted pattern formats any frame number safely.
  Replay::FramePath(g_dir, settings.depth_pattern, 2147483647);
  Replay::FramePath(g_dir, settings.color_pattern, 0);
}

void CheckFrameFile(const std::string& bytes) {
  const std::string path = g_dir + "/frame.png";
  std::ofstream(path, std::ios::binary) << bytes;
  const size_t pixels = 640 * 480;
  for (int format : {100, 101, 102, 103}) {
    std::vector<uint8_t> out;
    std::string error;
    if (Replay::LoadDepth(path, format, format == 101, &out, &error)) {
      if (out.size() != pixels * 2) __builtin_trap();
    } else if (error.empty()) {
      __builtin_trap();
    }
  }
  for (int format : {200, 202}) {
    std::vector<uint8_t> out;
    std::string error;
    if (Replay::LoadColor(path, format, format == 202, &out, &error)) {
      if (out.size() != pixels * (format == 200 ? 3 : 1)) __builtin_trap();
    } else if (error.empty()) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/replay_fuzz_XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  g_dir = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> parts = Split(std::string(reinterpret_cast<const char*>(data), size), '\0');
  std::map<std::string, std::string> env;
  if (!parts.empty()) {
    for (const std::string& line : Split(parts[0], '\n')) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  env.erase(Replay::kConfigVar);
  if (parts.size() > 1) {
    const std::string config = g_dir + "/replay.conf";
    std::ofstream(config, std::ios::binary) << parts[1];
    env[Replay::kConfigVar] = config;
  }
  CheckSettings(env);
  if (parts.size() > 2) CheckFrameFile(parts[2]);
  return 0;
}
