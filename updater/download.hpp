// The first phase of an update: the checked, size-capped, digest- and
// signature-verified download of an offered build into memory. Safe to run
// for several offers at once on one context.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.hpp"
#include "updater/update_build.hpp"
#include "updater/update_context.hpp"
#include "updater/update_offer.hpp"

namespace quorvane {

// The largest build the updater accepts: 150 MB.
inline constexpr uint64_t MAX_UPDATE_BYTES = 157'286'400;

// Checks `offer`, downloads its build through the context's client and proves
// it with its SHA-256 digest and Ed25519 signature. Returns the build, or an
// error whose message says which check refused it.
Result<UpdateBuild> download_and_verify(UpdateContext& context,
                                        const UpdateMetadata& offer);

// True when `computed` equals `expected` byte for byte, but for the case of
// ASCII letters.
bool digests_match(std::string_view expected, std::string_view computed);

}  // namespace quorvane
