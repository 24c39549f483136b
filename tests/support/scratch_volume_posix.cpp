// Scratch volumes on Linux: a tmpfs mounted by the test itself.
#include <sys/mount.h>
#include <unistd.h>

#include "tests/support/process.hpp"
#include "tests/support/scratch_volume.hpp"

namespace quorvane::testing {

// Held through a unique_ptr, so moving a ScratchVolume hands the mount over and it is detached
// once.
struct ScratchVolume::State {
  Kind kind;
  TempDir mount_point;
  bool mounted = false;

  // The body runs before mount_point is destroyed, so the tmpfs is detached first. MNT_DETACH
  // succeeds even while a file on it is still open.
  ~State() {
    if (mounted) ::umount2(mount_point.path().c_str(), MNT_DETACH);
  }
};

tl::expected<ScratchVolume, std::string> ScratchVolume::make(Kind kind,
                                                             uint64_t room) {
  if (::geteuid() != 0) {
    return tl::unexpected<std::string>("mounting a file system needs root");
  }
  auto state = std::make_unique<State>();
  state->kind = kind;
  // One MiB more than asked for: a room of 4194304 bytes gives "size=5242880".
  const std::string options = "size=" + std::to_string(room + (1 << 20));
  state->mounted = ::mount("tmpfs", state->mount_point.path().c_str(), "tmpfs",
                           MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  if (!state->mounted) {
    return tl::unexpected<std::string>("tmpfs cannot be mounted here");
  }
  std::filesystem::create_directory(state->mount_point.path() / "files");
  return ScratchVolume(std::move(state));
}

ScratchVolume::ScratchVolume(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
// Defined here because deleting State needs its complete type. A moved-from volume holds a null
// state_, so folder() and seal() must not be called on it.
ScratchVolume::~ScratchVolume() = default;
ScratchVolume::ScratchVolume(ScratchVolume&&) noexcept = default;
ScratchVolume& ScratchVolume::operator=(ScratchVolume&&) noexcept = default;

std::filesystem::path ScratchVolume::folder() const {
  return state_->mount_point.path() / "files";
}

bool ScratchVolume::seal() {
  const std::filesystem::path& root = state_->mount_point.path();
  if (state_->kind == Kind::Full) return fill_volume(root, "filler");
  // A remount replaces the mount flags, so nosuid and nodev are given again. The kernel refuses it
  // while a file there is open for writing.
  return ::mount(nullptr, root.c_str(), nullptr,
                 MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

}  // namespace quorvane::testing
