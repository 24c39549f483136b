// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include "tests/support/lock_holder.hpp"

namespace quorvane::testing {

struct LockHolder::Held {
  HANDLE file = INVALID_HANDLE_VALUE;
};

LockHolder::LockHolder(const std::filesystem::path& path)
    : held_(std::make_unique<Held>()) {
  // A plain CreateFileW does not open folders, so file stays invalid and release() has nothing to
  // close.
  if (std::filesystem::is_directory(path)) return;
  // Full sharing lets others still open, rename or delete the file, so that they meet the lock and
  // not a sharing violation.
  held_->file = ::CreateFileW(
      path.c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Zeroed, it starts the locked range at offset 0.
  OVERLAPPED whole{};
  if (held_->file != INVALID_HANDLE_VALUE) {
    (void)::LockFileEx(held_->file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD,
                       MAXDWORD, &whole);
  }
}

LockHolder::~LockHolder() { release(); }

void LockHolder::release() {
  if (held_->file != INVALID_HANDLE_VALUE) ::CloseHandle(held_->file);
  // The destructor calls release() again, and this keeps it from closing the handle twice.
  held_->file = INVALID_HANDLE_VALUE;
}

}  // namespace quorvane::testing
