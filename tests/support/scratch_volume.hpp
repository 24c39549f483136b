// A small file system of a test's own, so that a full or read-only disk is
// met for real: on Linux a tmpfs the test mounts (as root) on a temporary
// folder; on Windows under Wine, drives that the test run maps to such
// file systems (tests/support/wine.sh). One implementation per system
// (scratch_volume_posix.cpp, scratch_volume_windows.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <tl/expected.hpp>

namespace quorvane::testing {

class ScratchVolume {
 public:
  enum class Kind {
    Full,     // every byte of room taken once sealed
    ReadOnly  // nothing can be written once sealed
  };

  // A volume holding one empty folder with at least `room` bytes free, or
  // why this system or user cannot have one (the test then skips).
  static tl::expected<ScratchVolume, std::string> make(Kind kind,
                                                       uint64_t room);
  ~ScratchVolume();
  ScratchVolume(ScratchVolume&&) noexcept;
  ScratchVolume& operator=(ScratchVolume&&) noexcept;

  // The folder for the test's files, which holds nothing else. Ask again
  // after seal(): where the system shows the read-only volume at another
  // path, this is that path.
  std::filesystem::path folder() const;

  // Fills the volume, or makes it read-only; false when that fails.
  bool seal();

 private:
  struct State;
  explicit ScratchVolume(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Writes zeros into a new file `name` in `folder` until the volume has no
// room left; false when something else stops it. The volume's own filler
// lies beside folder(), never in it.
bool fill_volume(const std::filesystem::path& folder, const std::string& name);

}  // namespace quorvane::testing
