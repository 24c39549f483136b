// What this build is, carried inside the program's own bytes as the marker
// "\0quorvane-build-version:" + version + " " + program + " " + target +
// "\0", where the target names the operating system and the processor
// ("linux-x86_64", "windows-x86_64"). Every program of the project holds the
// marker exactly once; the updater installs a build only when its bytes hold
// exactly one marker, it names the version the build was offered as, and the
// program and target of the running build, so a signed build can be offered
// neither under another version's name nor to another program or system.
// Safe to call from any thread.
//
// The marker is defined by build_marker.cpp, which each program compiles
// with its own name (quorvane_mark_build in CMake); find_build_version_markers
// and parse_build_marker are in the base library.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The version this program was built as: CMake's project version.
std::string_view build_version();

// The program's name, as its build named it.
std::string_view build_program();

// The operating system and processor this program was built for.
std::string_view build_target();

// Reads the marker from running code, so that neither the compiler nor the
// linker can leave it out of the program file. Every program's main() calls
// it first.
void keep_build_version_marker();

// The longest text a marker is read for.
inline constexpr size_t MAX_MARKED_VERSION_BYTES = 128;

// The markers found in a build, given as consecutive pieces of its bytes (a
// marker may span several): for each, in order, the text it holds after its
// opening, or std::nullopt when no NUL ends it within
// MAX_MARKED_VERSION_BYTES bytes.
std::vector<std::optional<std::string>> find_build_version_markers(
    std::span<const std::span<const uint8_t>> pieces);

// What a marker's text names.
struct BuildIdentity {
  std::string version;
  std::string program;
  std::string target;
  bool operator==(const BuildIdentity&) const = default;
};

// The identity in a marker's text: three non-empty words separated by one
// blank each; nothing for any other text (the version alone, as builds
// before the program and target were marked carry it).
std::optional<BuildIdentity> parse_build_marker(std::string_view text);

}  // namespace quorvane
