// Sanitizer settings for the programs that load the system's OpenNI2 runtime
// (linked into them in sanitizer builds only, by mp_place_openni2_beside).
// Leak detection stays on for everything else those programs do.
//
// OpenNI2 leaks, and nothing of the project can free it:
//   - libOpenNI2.so: OpenNI::initialize() loads every driver of its driver
//     folder with dlopen; the drivers' static constructors allocate tables
//     (about 65 blocks, 25 kB) that shutdown() never frees before it unloads
//     them again. The allocations happen below libOpenNI2's dlopen call, so
//     naming libOpenNI2 catches exactly these.
//   - libOniFile.so, the system's .oni player: its reading thread allocates a
//     frame buffer that closing the playback device does not free (a block of
//     under 1 kB per playback stopped before its end). It is allocated on the
//     driver's own thread, so only the driver's name catches it.
// The stacks must be unwound fully for libOpenNI2 to show in them (the
// library and the drivers are built without frame pointers), which the
// default options below ask for; fast unwinding would stop inside a driver.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" const char* __lsan_default_suppressions() { return "leak:libOpenNI2.so\nleak:libOniFile.so\n"; }
