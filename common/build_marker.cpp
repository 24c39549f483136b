// The marker of one program's build (build_version.hpp). Each program
// compiles this file itself, with its own QUORVANE_PROGRAM, so that its
// marker names it; see quorvane_mark_build in CMake.
#include "common/build_version.hpp"

#ifndef QUORVANE_BUILD_VERSION
#error "QUORVANE_BUILD_VERSION must name the version being built"
#endif
#ifndef QUORVANE_PROGRAM
#error "QUORVANE_PROGRAM must name the program being built"
#endif

#if defined(_WIN32)
#define QUORVANE_TARGET_SYSTEM "windows"
#elif defined(__linux__)
#define QUORVANE_TARGET_SYSTEM "linux"
#elif defined(__APPLE__)
#define QUORVANE_TARGET_SYSTEM "macos"
#else
#define QUORVANE_TARGET_SYSTEM "unknown"
#endif

#if defined(__x86_64__) || defined(_M_X64)
#define QUORVANE_TARGET_PROCESSOR "x86_64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define QUORVANE_TARGET_PROCESSOR "aarch64"
#else
#define QUORVANE_TARGET_PROCESSOR "unknown"
#endif

#define QUORVANE_TARGET QUORVANE_TARGET_SYSTEM "-" QUORVANE_TARGET_PROCESSOR

namespace quorvane {

// The marker as it stands in the program file; the literal's own final NUL
// ends it. Nothing else in the program may spell out its opening: a copy
// would be a second marker, so the search for markers takes its opening
// from these very bytes.
extern const char BUILD_MARKER[];
const char BUILD_MARKER[] = "\0quorvane-build-version:" QUORVANE_BUILD_VERSION
                            " " QUORVANE_PROGRAM " " QUORVANE_TARGET;

namespace {

constexpr size_t OPENING_BYTES = sizeof("\0quorvane-build-version:") - 1;

}  // namespace

std::string_view build_version() {
  return {BUILD_MARKER + OPENING_BYTES, sizeof(QUORVANE_BUILD_VERSION) - 1};
}

std::string_view build_program() { return QUORVANE_PROGRAM; }

std::string_view build_target() { return QUORVANE_TARGET; }

void keep_build_version_marker() {
  // A volatile store must happen, and it needs the marker's address.
  [[maybe_unused]] static const char* volatile kept = nullptr;
  kept = BUILD_MARKER;
}

}  // namespace quorvane
