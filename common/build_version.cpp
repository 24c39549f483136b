#include "common/build_version.hpp"

#include <algorithm>
#include <functional>
#include <set>

#ifndef QUORVANE_BUILD_VERSION
#error "QUORVANE_BUILD_VERSION must name the version being built"
#endif

namespace quorvane {

// The marker as it stands in the program file; the literal's own final NUL
// ends it. Nothing else in the program may spell out its opening: a copy
// would be a second marker, so the updater searches with these very bytes.
extern const char BUILD_VERSION_MARKER[];
const char BUILD_VERSION_MARKER[] =
    "\0quorvane-build-version:" QUORVANE_BUILD_VERSION;

namespace {

constexpr size_t VERSION_BYTES = sizeof(QUORVANE_BUILD_VERSION) - 1;

// The opening without its NUL, which a search for the NUL would meet far too
// often in a program file; the NUL is checked where the word is found.
constexpr std::string_view MARKER_WORD(BUILD_VERSION_MARKER + 1,
                                       sizeof BUILD_VERSION_MARKER - 2 -
                                           VERSION_BYTES);

// The bytes of consecutive pieces read as one sequence.
class Bytes {
 public:
  explicit Bytes(std::span<const std::span<const uint8_t>> pieces)
      : pieces_(pieces) {
    uint64_t offset = 0;
    for (const auto& piece : pieces_) {
      starts_.push_back(offset);
      offset += piece.size();
    }
    size_ = offset;
  }

  uint64_t size() const { return size_; }
  std::span<const std::span<const uint8_t>> pieces() const { return pieces_; }
  uint64_t start_of(size_t piece) const { return starts_[piece]; }

  // Up to `count` bytes from `offset` on, across pieces.
  std::string copy(uint64_t offset, uint64_t count) const {
    std::string bytes;
    const uint64_t end = std::min(size_, offset + count);
    auto piece = static_cast<size_t>(
        std::upper_bound(starts_.begin(), starts_.end(), offset) -
        starts_.begin() - 1);
    for (; offset < end && piece < pieces_.size(); ++piece) {
      const auto& bytes_of_piece = pieces_[piece];
      const uint64_t from = offset - starts_[piece];
      if (from >= bytes_of_piece.size()) continue;
      const uint64_t take =
          std::min<uint64_t>(bytes_of_piece.size() - from, end - offset);
      bytes.append(reinterpret_cast<const char*>(bytes_of_piece.data() + from),
                   static_cast<size_t>(take));
      offset += take;
    }
    return bytes;
  }

 private:
  std::span<const std::span<const uint8_t>> pieces_;
  std::vector<uint64_t> starts_;
  uint64_t size_ = 0;
};

// Calls `found` with the offset of each occurrence of the marker's word in
// `bytes`.
template <typename Found>
void find_words(std::string_view bytes, Found found) {
  static const std::boyer_moore_horspool_searcher searcher(MARKER_WORD.begin(),
                                                           MARKER_WORD.end());
  auto at = bytes.begin();
  for (;;) {
    at = std::search(at, bytes.end(), searcher);
    if (at == bytes.end()) return;
    found(static_cast<uint64_t>(at - bytes.begin()));
    ++at;
  }
}

}  // namespace

std::string_view build_version() {
  return {BUILD_VERSION_MARKER + 1 + MARKER_WORD.size(), VERSION_BYTES};
}

void keep_build_version_marker() {
  // A volatile store must happen, and it needs the marker's address.
  [[maybe_unused]] static const char* volatile kept = nullptr;
  kept = BUILD_VERSION_MARKER;
}

std::vector<std::optional<std::string>> find_build_version_markers(
    std::span<const std::span<const uint8_t>> pieces) {
  const std::string_view word = MARKER_WORD;
  const Bytes bytes(pieces);

  // Where the word starts, found within each piece and across each seam.
  std::set<uint64_t> words;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view piece(
        reinterpret_cast<const char*>(pieces[i].data()), pieces[i].size());
    const uint64_t start = bytes.start_of(i);
    find_words(piece, [&](uint64_t at) { words.insert(start + at); });
    if (i == 0) continue;
    const uint64_t reach = word.size() - 1;
    const uint64_t from = start >= reach ? start - reach : 0;
    find_words(bytes.copy(from, start - from + reach), [&](uint64_t at) {
      if (from + at < start) words.insert(from + at);
    });
  }

  std::vector<std::optional<std::string>> markers;
  for (const uint64_t at : words) {
    if (at == 0 || bytes.copy(at - 1, 1) != std::string(1, '\0')) continue;
    const std::string tail =
        bytes.copy(at + word.size(), MAX_MARKED_VERSION_BYTES + 1);
    const size_t end = tail.find('\0');
    if (end == std::string::npos) {
      markers.emplace_back(std::nullopt);
    } else {
      markers.emplace_back(tail.substr(0, end));
    }
  }
  return markers;
}

}  // namespace quorvane
