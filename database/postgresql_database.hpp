// The PostgreSQL implementation of Database, over libpq. Read-only by
// construction, in layers that each hold alone:
//   - the session is set to default_transaction_read_only on once made,
//     after any options of the user's;
//   - every piece of work runs inside BEGIN READ ONLY, with a
//     statement_timeout for the time left, and is rolled back at the end;
//   - a statement is sent through the extended query protocol, which takes
//     exactly one statement per text (no "COMMIT; ..." after it).
// The session also uses standard-conforming strings and searches pg_catalog
// first, whatever the database's owner set, so that a statement means what
// it reads. Every wait for the server, connecting included, is bounded by
// the time limit and Ctrl-C: libpq's cancel request goes to the server, so
// a long statement stops there, not only here, and a server that does not
// answer it soon is given up. Rows are taken in libpq's single-row mode:
// memory does not grow with them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "database/database.hpp"

namespace quorvane {

// The libpq connection text a location names, or nothing when it names no
// PostgreSQL server: a URI ("postgresql://..." or "postgres://...") is
// itself, and "postgres:" followed by libpq's keyword=value pairs is those
// pairs.
std::optional<std::string_view> postgresql_connection_text(
    std::string_view location);

// `location` as it may be shown: the same text with each secret in it
// (every value libpq treats as one: password, sslpassword; in a URI also
// the password of the user part, and after "postgres:" a URI's) replaced by
// "***". A password that libpq would cut short at an unencoded '/', '@' or
// '&' is blanked as far as it may reach; a text of which libpq would read a
// secret elsewhere than blanked shows nothing after its prefix.
std::string blank_postgresql_password(std::string_view location);

// Connects to the server `location` names (see postgresql_connection_text)
// with a read-only session, or fails with libpq's reason (server
// unreachable, authentication failed, no such database), or refuses a URI
// whose password libpq would cut short.
Result<std::unique_ptr<Database>> open_postgresql_database(
    std::string_view location, DatabaseLimits limits);

}  // namespace quorvane
