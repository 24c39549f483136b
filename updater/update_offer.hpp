// An update offer and the checks made on it before anything is downloaded:
// the version comparison and the rule for download addresses. Everything here
// is pure and safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "updater/http_client.hpp"

namespace quorvane {

// One offer of a newer build. The field names are also its JSON keys.
struct UpdateMetadata {
  std::string version_available;
  std::string download_url;
  std::string sha256;
  bool mandatory = false;
  std::optional<std::string> signature_hex;
};

// The longest offer text read: 1 MiB. An offer is a few hundred bytes.
inline constexpr size_t MAX_OFFER_BYTES = size_t{1} << 20;

// Reads an offer from its JSON text. Returns an error naming the first fault
// when the text is longer than MAX_OFFER_BYTES, is not JSON, not an object, or
// lacks a field or gives it the wrong type; keys other than the offer's own are
// ignored, and a null `signature_hex` counts as absent.
Result<UpdateMetadata> parse_update_offer(std::string_view json_text);

// True when `available` names a later version than `current`. Both are dotted
// numbers with optional leading "v"s; pieces that are not plain unsigned
// decimal numbers are skipped, missing places count as 0.
bool is_newer_version(std::string_view current, std::string_view available);

// True when a build may be fetched from `url`: any "https://" address, or
// plain HTTP to exactly 127.0.0.1 or localhost. The loopback test is made on
// the parsed address, so user-info such as "http://localhost:80@elsewhere/"
// does not pass, and neither does an http address that does not parse.
bool is_allowed_download_url(std::string_view url);

// The same rule, given the address as the transfer's parser read it (or its
// parse error).
bool is_allowed_download_url(std::string_view url,
                             const Result<DownloadUrl>& parsed);

}  // namespace quorvane
