// Another holder of the lock on a file (created when missing) or a folder,
// the way another process would hold it, until release() or the end of the
// object: on Linux a flock(1) process, on Windows a byte-range lock taken
// through a handle of its own (Windows locks belong to handles, so this one
// keeps every other handle out as another process would). Windows locks no
// folder; there the holder of a folder holds nothing.
#pragma once

#include <filesystem>
#include <memory>

namespace quorvane::testing {

class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& path);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  void release();

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

}  // namespace quorvane::testing
