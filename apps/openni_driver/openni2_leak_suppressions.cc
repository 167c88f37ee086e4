// Sanitizer settings for the programs that load the system's OpenNI2 runtime
// (linked into them in sanitizer builds only, by mp_place_openni2_beside).
// Leak detection stays on for everything else those programs do.
//
// OpenNI2 leaks, and nothing of the project can free it:
//   - libOpenNI2.so: OpenNI::initialize() loads every driver of its driver
//     folder with dlopen; the drivers' static constructors allocate tables
//     (about 65 blocks, 25 kB) that shutdown() never frees before it unloads
//     them again. The allocations happen below libOpenNI2's dlopen call, so
//     naming libOpenNI2 catches exactly these. (The drivers beside the runtime
//     are kept mapped below, which leaves their tables reachable; the name
//     still covers drivers loaded from anywhere else.)
//   - libOniFile.so, the system's .oni player: its reading thread allocates a
//     frame buffer that closing the playback device does not free (a block of
//     under 1 kB per playback stopped before its end). It is allocated on the
//     driver's own thread, so only the driver's name catches it.
// The stacks must be unwound fully for libOpenNI2 to show in them (the
// library and the drivers are built without frame pointers), which the
// default options below ask for; fast unwinding would stop inside a driver.
#include <dirent.h>
#include <dlfcn.h>

#include <string>

#include <OniCAPI.h>

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" const char* __lsan_default_suppressions() { return "leak:libOpenNI2.so\nleak:libOniFile.so\n"; }

namespace {

// The leak check at exit symbolizes the stack of every leaked block to match
// it against the suppressions. A frame inside a driver that shutdown()
// unloaded belongs to no module any more, and each such frame made the
// sanitizer read the process's memory map again: some 4 s per process that
// had started OpenNI2 (the test body itself well under 1 s). Opened here once
// with RTLD_NODELETE, the drivers stay mapped until the process ends (their
// tables then stay reachable and are no leak); OpenNI2's own dlopen and
// dlclose only count references. Only the sanitizer build does this.
__attribute__((constructor)) void KeepOpenNI2DriversMapped() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&oniInitialize), &info) == 0 || info.dli_fname == nullptr) return;
  const std::string library = info.dli_fname;
  const size_t slash = library.rfind('/');
  if (slash == std::string::npos) return;
  // Where the runtime looks for its drivers: beside itself.
  const std::string drivers = library.substr(0, slash) + "/OpenNI2/Drivers";
  DIR* dir = opendir(drivers.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.find(".so") == std::string::npos) continue;
    dlopen((drivers + "/" + name).c_str(), RTLD_NOW | RTLD_NODELETE);  // a driver that fails to load stays as it was
  }
  closedir(dir);
}

}  // namespace
