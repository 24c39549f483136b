#include "common/build_version.hpp"

#include <algorithm>
#include <functional>
#include <set>

namespace quorvane {

// The program's own marker (build_marker.cpp), whose opening the search
// takes: nothing else in a program may spell it out.
extern const char BUILD_MARKER[];

namespace {

// The opening without its NUL, up to and with its colon, which a search for
// the NUL would meet far too often in a program file; the NUL is checked
// where the word is found.
std::string_view marker_word() {
  const std::string_view marker(BUILD_MARKER + 1);
  return marker.substr(0, marker.find(':') + 1);
}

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
  static const std::string_view word = marker_word();
  static const std::boyer_moore_horspool_searcher searcher(word.begin(),
                                                           word.end());
  auto at = bytes.begin();
  for (;;) {
    at = std::search(at, bytes.end(), searcher);
    if (at == bytes.end()) return;
    found(static_cast<uint64_t>(at - bytes.begin()));
    ++at;
  }
}

}  // namespace

std::vector<std::optional<std::string>> find_build_version_markers(
    std::span<const std::span<const uint8_t>> pieces) {
  const std::string_view word = marker_word();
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

std::optional<BuildIdentity> parse_build_marker(std::string_view text) {
  BuildIdentity identity;
  std::string* const fields[] = {&identity.version, &identity.program,
                                 &identity.target};
  for (std::string* field : fields) {
    const size_t end = std::min(text.find(' '), text.size());
    if (end == 0) return std::nullopt;
    field->assign(text.substr(0, end));
    text.remove_prefix(end);
    if (field != fields[2]) {
      if (text.empty()) return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) return std::nullopt;
  return identity;
}

}  // namespace quorvane
