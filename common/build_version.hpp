// The version of this build, carried inside the program's own bytes as the
// marker "\0quorvane-build-version:" + version + "\0". Every program of the
// project holds the marker exactly once; the updater installs a build only
// when its bytes hold exactly one marker and it names the version the build
// was offered as, so a signed build cannot be offered under another
// version's name. Safe to call from any thread.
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

// Reads the marker from running code, so that neither the compiler nor the
// linker can leave it out of the program file. Every program's main() calls
// it first.
void keep_build_version_marker();

// The longest version a marker is read for.
inline constexpr size_t MAX_MARKED_VERSION_BYTES = 64;

// The markers found in a build, given as consecutive pieces of its bytes (a
// marker may span several): for each, in order, the version it names, or
// std::nullopt when no NUL ends it within MAX_MARKED_VERSION_BYTES bytes.
std::vector<std::optional<std::string>> find_build_version_markers(
    std::span<const std::span<const uint8_t>> pieces);

}  // namespace quorvane
