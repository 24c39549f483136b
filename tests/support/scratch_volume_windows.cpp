// Scratch volumes on Windows, as far as Wine gives them: the test run
// (tests/support/wine.sh, as root) mounts small Linux file systems and maps
// them to drives, named in the environment of the tests:
//   QUORVANE_FULL_DRIVE       a small file system the test may fill
//   QUORVANE_READ_ONLY_DRIVE  a read-only view of the file system that
//   QUORVANE_WRITABLE_DRIVE   shows writable
// Each volume is a fresh folder on its drive, removed with the object.
#include <cstdlib>
#include <random>

#include "common/platform.hpp"
#include "tests/support/scratch_volume.hpp"

namespace quorvane::testing {
namespace {

std::filesystem::path drive(const char* variable) {
  const char* value = std::getenv(variable);
  return value == nullptr ? std::filesystem::path()
                          : platform::path_from_utf8(value);
}

}  // namespace

struct ScratchVolume::State {
  Kind kind;
  std::filesystem::path writable;  // the volume's own folder, writable
  std::filesystem::path sealed;    // that folder once sealed
  bool is_sealed = false;

  ~State() {
    std::error_code ignored;
    std::filesystem::remove_all(writable, ignored);
  }
};

tl::expected<ScratchVolume, std::string> ScratchVolume::make(Kind kind,
                                                             uint64_t room) {
  const std::filesystem::path writable_drive = drive(
      kind == Kind::Full ? "QUORVANE_FULL_DRIVE" : "QUORVANE_WRITABLE_DRIVE");
  const std::filesystem::path sealed_drive = drive(
      kind == Kind::Full ? "QUORVANE_FULL_DRIVE" : "QUORVANE_READ_ONLY_DRIVE");
  if (writable_drive.empty() || sealed_drive.empty()) {
    return tl::unexpected<std::string>(
        "no scratch drives: the test run maps them when it runs as root");
  }
  std::random_device random;
  const std::string name = "scratch-" + std::to_string(random());
  auto state = std::make_unique<State>();
  state->kind = kind;
  state->writable = writable_drive / name;
  state->sealed = sealed_drive / name;
  std::error_code error;
  if (!std::filesystem::create_directory(state->writable, error) ||
      !std::filesystem::create_directory(state->writable / "files", error)) {
    return tl::unexpected<std::string>(
        "cannot make a folder on the scratch drive: " + error.message());
  }
  const std::filesystem::space_info space =
      std::filesystem::space(state->writable, error);
  if (error || space.available < room) {
    return tl::unexpected<std::string>("the scratch drive has too little room");
  }
  return ScratchVolume(std::move(state));
}

ScratchVolume::ScratchVolume(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
ScratchVolume::~ScratchVolume() = default;
ScratchVolume::ScratchVolume(ScratchVolume&&) noexcept = default;
ScratchVolume& ScratchVolume::operator=(ScratchVolume&&) noexcept = default;

std::filesystem::path ScratchVolume::folder() const {
  return (state_->is_sealed ? state_->sealed : state_->writable) / "files";
}

bool ScratchVolume::seal() {
  if (state_->kind == Kind::Full) {
    return fill_volume(state_->writable, "filler");
  }
  state_->is_sealed = true;
  return true;
}

}  // namespace quorvane::testing
