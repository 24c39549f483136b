/*
 * Turns an offer's JSON text into UpdateMetadata, compares versions and decides which download
 * URLs are allowed. These jobs are separate: parse_update_offer tests only the size of the text
 * and the presence and type of its fields, so a caller has to apply is_newer_version and
 * is_allowed_download_url itself. Nothing is kept between calls.
 */
#include "updater/update_offer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/text.hpp"

namespace quorvane {
namespace {

// Drops each piece that is empty, not all digits or too large for uint64_t, and later numbers move
// up: "v1..x.+3" gives 1 and 3.
std::vector<uint64_t> version_numbers(std::string_view text) {
  text = trim_ascii_space(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);

  std::vector<uint64_t> numbers;
  size_t start = 0;
  // The last piece ends at text.size(), which puts start one past it and stops the loop. An empty
  // text gets one pass and yields no numbers.
  while (start <= text.size()) {
    size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    start = end + 1;

    // The digit test below refuses a plus sign, so one is taken off first; "++3" is still dropped.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) continue;
    if (!std::all_of(piece.begin(), piece.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    uint64_t value = 0;
    auto [last, error] =
        std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || last != piece.data() + piece.size()) continue;
    numbers.push_back(value);
  }
  return numbers;
}

// The text must name exactly this host and then end or go on with a port,
// path, query or fragment.
bool starts_with_host(std::string_view url, std::string_view prefix) {
  if (url.substr(0, prefix.size()) != prefix) return false;
  if (url.size() == prefix.size()) return true;
  char next = url[prefix.size()];
  return next == ':' || next == '/' || next == '?' || next == '#';
}

Result<std::string> string_field(const nlohmann::json& offer, const char* key) {
  auto found = offer.find(key);
  if (found == offer.end()) {
    return fail(std::string("Update offer lacks the field '") + key + "'");
  }
  if (!found->is_string()) {
    return fail(std::string("Update offer field '") + key +
                "' must be a string");
  }
  return found->get<std::string>();
}

}  // namespace

Result<UpdateMetadata> parse_update_offer(std::string_view json_text) {
  // Tested before parsing, to bound the work and memory one offer can demand; a text of exactly
  // MAX_OFFER_BYTES is accepted.
  if (json_text.size() > MAX_OFFER_BYTES) {
    return fail("Update offer is larger than 1 MiB");
  }
  try {
    // With exceptions off, a syntax error gives a discarded value instead of a throw. The catch
    // below is for what can still be thrown, such as std::bad_alloc.
    nlohmann::json offer =
        nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    if (offer.is_discarded()) {
      return fail("Update offer is not valid JSON");
    }
    if (!offer.is_object()) {
      return fail("Update offer must be a JSON object");
    }
    UpdateMetadata metadata;
    auto version = string_field(offer, "version_available");
    if (!version) return tl::unexpected(version.error());
    metadata.version_available = std::move(*version);
    auto url = string_field(offer, "download_url");
    if (!url) return tl::unexpected(url.error());
    metadata.download_url = std::move(*url);
    auto digest = string_field(offer, "sha256");
    if (!digest) return tl::unexpected(digest.error());
    metadata.sha256 = std::move(*digest);

    auto mandatory = offer.find("mandatory");
    if (mandatory == offer.end()) {
      return fail("Update offer lacks the field 'mandatory'");
    }
    if (!mandatory->is_boolean()) {
      return fail("Update offer field 'mandatory' must be a boolean");
    }
    metadata.mandatory = mandatory->get<bool>();

    auto signature = offer.find("signature_hex");
    // Unlike the fields above, this one may be absent or null, and signature_hex then keeps its
    // default. A string is stored as it stands, without a test of its hex or length.
    if (signature != offer.end() && !signature->is_null()) {
      if (!signature->is_string()) {
        return fail("Update offer field 'signature_hex' must be a string");
      }
      metadata.signature_hex = signature->get<std::string>();
    }
    return metadata;
  } catch (const std::exception& error) {
    return fail("Update offer could not be read", Error(error.what()));
  }
}

bool is_newer_version(std::string_view current, std::string_view available) {
  std::vector<uint64_t> ours = version_numbers(current);
  std::vector<uint64_t> theirs = version_numbers(available);
  size_t places = std::max(ours.size(), theirs.size());
  for (size_t i = 0; i < places; ++i) {
    // Missing places count as 0 and the first difference decides: from "1.9" to "1.10" is newer
    // because 10 > 9, while "1.3" and "1.3.0" tie, which is not newer.
    uint64_t a = i < ours.size() ? ours[i] : 0;
    uint64_t b = i < theirs.size() ? theirs[i] : 0;
    if (a != b) return b > a;
  }
  return false;
}

bool is_allowed_download_url(std::string_view url) {
  return is_allowed_download_url(url, DownloadUrl::parse(url));
}

// `parsed` must be the parse of this same `url`, since the answer combines what both say.
bool is_allowed_download_url(std::string_view url,
                             const Result<DownloadUrl>& parsed) {
  if (url.substr(0, 8) == "https://") return true;
  if (!starts_with_host(url, "http://127.0.0.1") &&
      !starts_with_host(url, "http://localhost")) {
    return false;
  }
  // The text looks like loopback; make sure the parser that the transfer
  // uses sees the same host and no user-info in front of it.
  if (!parsed) return false;
  return parsed->scheme() == "http" && !parsed->has_user_info() &&
         (parsed->host() == "127.0.0.1" || parsed->host() == "localhost");
}

}  // namespace quorvane
