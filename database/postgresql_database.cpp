#include "database/postgresql_database.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/platform.hpp"
#include "common/text.hpp"

namespace quorvane {
namespace {

constexpr std::string_view URI_SCHEMES[] = {"postgresql://", "postgres://"};
constexpr std::string_view KEYWORD_PREFIX = "postgres:";
constexpr std::string_view BLANKED = "***";

// How long one wait for the server lasts at most: the limits are looked at
// that often.
constexpr std::chrono::milliseconds WATCH_INTERVAL{20};
// How long a cancel request the server has not acted on stands before it is
// sent again (one that came between two statements is lost).
constexpr std::chrono::milliseconds CANCEL_REPEAT{250};
// How long the server has to answer once the work is stopped (the time is
// up, the user cancelled, a statement is abandoned) before the connection
// is given up: a silent server or a dead path never answers.
constexpr std::chrono::milliseconds STOP_GRACE{500};
// The most cancel requests under way at once in the process. Each waits on
// a connection of its own for the server to close it, which a silent server
// never does; past this many, no more are sent.
constexpr int MAX_CANCEL_REQUESTS = 4;

// Type identifiers of PostgreSQL's built-in types (pg_type.oid), fixed
// across versions.
constexpr Oid BOOL_TYPE = 16;
constexpr Oid BYTEA_TYPE = 17;
constexpr Oid INT8_TYPE = 20;
constexpr Oid INT2_TYPE = 21;
constexpr Oid INT4_TYPE = 23;
constexpr Oid OID_TYPE = 26;
constexpr Oid FLOAT4_TYPE = 700;
constexpr Oid FLOAT8_TYPE = 701;

// The prepared statement that holds a caller's statement while it is
// checked and run.
constexpr std::string_view CALLER_STATEMENT = "quorvane_statement";
// The most text of the planner's dump of a caller's statement that is
// read; a statement whose plan is larger is refused.
constexpr size_t PLAN_TEXT_LIMIT = size_t{16} * 1024 * 1024;
// SQLSTATE of a syntax error.
constexpr std::string_view SYNTAX_ERROR = "42601";

// SQLSTATE of a statement cancelled by its timeout or a cancel request.
constexpr std::string_view QUERY_CANCELED = "57014";

std::string in_quotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` with its %XX sequences decoded, as libpq decodes a URI's parts.
std::string percent_decoded(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(text[i + 1]) * 16 +
                                   hex_value(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// `message` with every one of `secrets` in it replaced by BLANKED.
std::string blank_secrets(std::string message,
                          const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    for (size_t at = message.find(secret); at != std::string::npos;
         at = message.find(secret, at + BLANKED.size())) {
      message.replace(at, secret.size(), BLANKED);
    }
  }
  return message;
}

struct ConnectionCloser {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct ResultCloser {
  void operator()(PGresult* result) const { PQclear(result); }
};
struct OptionsCloser {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;
using QueryResult = std::unique_ptr<PGresult, ResultCloser>;
using ConnectionOptions = std::unique_ptr<PQconninfoOption, OptionsCloser>;

// libpq's reading of a connection text, or nothing when it cannot read it.
ConnectionOptions parsed_options(const std::string& text) {
  char* error = nullptr;
  ConnectionOptions parsed(PQconninfoParse(text.c_str(), &error));
  PQfreemem(error);
  return parsed;
}

// The keywords whose values libpq itself treats as secrets (those it marks
// with the display character '*': password, sslpassword).
const std::vector<std::string>& secret_keywords() {
  static const std::vector<std::string> keywords = [] {
    std::vector<std::string> found;
    const ConnectionOptions all = parsed_options("");
    for (const PQconninfoOption* option = all.get();
         option != nullptr && option->keyword != nullptr; ++option) {
      if (option->dispchar != nullptr &&
          std::string_view(option->dispchar).find('*') !=
              std::string_view::npos) {
        found.emplace_back(option->keyword);
      }
    }
    if (found.empty()) found = {"password", "sslpassword"};
    return found;
  }();
  return keywords;
}

bool is_secret_keyword(std::string_view keyword) {
  return std::ranges::find(secret_keywords(), keyword) !=
         secret_keywords().end();
}

// The parts of a location that hold a secret: [begin, end) ranges.
struct Span {
  size_t begin = 0;
  size_t end = 0;
};

// Where a location's secrets are. `ambiguous` when a password seems to hold
// a character that libpq reads as the end of it (an unencoded '/', '@' or
// '&' in a URI): the spans then reach as far as the password may, and libpq
// would not read the location as meant.
struct SecretSpans {
  std::vector<Span> spans;
  bool ambiguous = false;
};

// The secret spans of a URI whose authority starts at `start`: the password
// after "user:" up to the '@' that ends the user part (libpq takes the first
// '@' before any '/'), and the values of password parameters after '?'.
SecretSpans uri_secret_spans(std::string_view uri, size_t start) {
  SecretSpans found;
  const size_t authority_end = uri.find_first_of("@/", start);
  const bool has_user_part =
      authority_end != std::string_view::npos && uri[authority_end] == '@';
  const size_t colon = uri.find(':', start);
  if (has_user_part && colon < authority_end) {
    found.spans.push_back({colon + 1, authority_end});
  }
  const size_t query = uri.find('?', has_user_part ? authority_end : start);
  const size_t path_end = query == std::string_view::npos ? uri.size() : query;
  // An '@' past libpq's end of the user part, before the query: a password
  // holding '/' or '@', which libpq splits into the host, port and path.
  const size_t last_at = uri.rfind('@', path_end - 1);
  if (last_at != std::string_view::npos && last_at >= start &&
      (authority_end == std::string_view::npos || last_at > authority_end) &&
      colon < last_at) {
    found.ambiguous = true;
    found.spans = {{colon + 1, last_at}};
  }
  if (query == std::string_view::npos) return found;
  size_t at = query + 1;
  while (at <= uri.size()) {
    size_t end = uri.find('&', at);
    if (end == std::string_view::npos) end = uri.size();
    const std::string_view parameter = uri.substr(at, end - at);
    const size_t equals = parameter.find('=');
    if (equals != std::string_view::npos &&
        is_secret_keyword(percent_decoded(parameter.substr(0, equals)))) {
      // Pieces after it without '=' are taken for the rest of the value:
      // libpq would refuse them, quoting them.
      while (end < uri.size()) {
        size_t next = uri.find('&', end + 1);
        if (next == std::string_view::npos) next = uri.size();
        if (uri.substr(end + 1, next - end - 1).find('=') !=
            std::string_view::npos) {
          break;
        }
        found.ambiguous = true;
        end = next;
      }
      found.spans.push_back({at + equals + 1, end});
    }
    at = end + 1;
  }
  return found;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
         c == '\v';
}

// The secret spans of libpq's keyword=value text, read as libpq reads it:
// a value is a run of characters up to a space, or a single-quoted text,
// each with backslash escapes. Nothing when the text is not of that form.
std::optional<SecretSpans> keyword_secret_spans(std::string_view text,
                                                size_t start) {
  SecretSpans found;
  size_t at = start;
  while (true) {
    while (at < text.size() && is_space(text[at])) ++at;
    if (at == text.size()) return found;
    const size_t keyword_begin = at;
    while (at < text.size() && text[at] != '=' && !is_space(text[at])) ++at;
    const std::string_view keyword =
        text.substr(keyword_begin, at - keyword_begin);
    while (at < text.size() && is_space(text[at])) ++at;
    if (at == text.size() || text[at] != '=') return std::nullopt;
    ++at;
    while (at < text.size() && is_space(text[at])) ++at;
    const size_t value_begin = at;
    if (at < text.size() && text[at] == '\'') {
      ++at;
      while (at < text.size() && text[at] != '\'') {
        at += text[at] == '\\' ? size_t{2} : size_t{1};
      }
      if (at >= text.size()) return std::nullopt;
      ++at;
    } else {
      while (at < text.size() && !is_space(text[at])) {
        at += text[at] == '\\' ? size_t{2} : size_t{1};
      }
      at = std::min(at, text.size());
    }
    if (is_secret_keyword(keyword)) found.spans.push_back({value_begin, at});
  }
}

// The secret spans of a PostgreSQL location, or nothing when its text
// cannot be read. After "postgres:" comes a URI or keyword=value pairs, as
// libpq tells them apart.
std::optional<SecretSpans> secret_spans(std::string_view location) {
  for (const std::string_view prefix : {std::string_view(), KEYWORD_PREFIX}) {
    if (!location.starts_with(prefix)) continue;
    for (const std::string_view scheme : URI_SCHEMES) {
      if (location.substr(prefix.size()).starts_with(scheme)) {
        return uri_secret_spans(location, prefix.size() + scheme.size());
      }
    }
  }
  return keyword_secret_spans(location, KEYWORD_PREFIX.size());
}

// `location` with `spans` blanked.
std::string with_spans_blanked(std::string_view location,
                               const std::vector<Span>& spans) {
  std::string shown;
  size_t at = 0;
  for (const Span& span : spans) {
    shown.append(location.substr(at, span.begin - at));
    shown += BLANKED;
    at = span.end;
  }
  shown.append(location.substr(at));
  return shown;
}

// Whether libpq reads `shown` as it reads `original`, but with every secret
// that `original` gives read as BLANKED: then nothing of a secret shows.
// Also true when libpq cannot read `original` at all (its error is then
// blanked by the spans alone).
bool blanks_what_libpq_reads(std::string_view original,
                             std::string_view shown) {
  const ConnectionOptions before =
      parsed_options(std::string(*postgresql_connection_text(original)));
  if (!before) return true;
  const ConnectionOptions after =
      parsed_options(std::string(*postgresql_connection_text(shown)));
  if (!after) return false;
  const PQconninfoOption* a = after.get();
  for (const PQconninfoOption* b = before.get(); b->keyword != nullptr;
       ++b, ++a) {
    if (a->keyword == nullptr || std::string_view(a->keyword) != b->keyword) {
      return false;
    }
    const std::string_view was = b->val != nullptr ? b->val : "";
    const std::string_view now = a->val != nullptr ? a->val : "";
    if (is_secret_keyword(b->keyword)) {
      if (!was.empty() && now != BLANKED) return false;
    } else if ((b->val == nullptr) != (a->val == nullptr) || was != now) {
      return false;
    }
  }
  return true;
}

// `location` with nothing after its prefix: what is shown when no part of
// it can be told apart from a secret.
std::string all_blanked(std::string_view location) {
  for (const std::string_view scheme : URI_SCHEMES) {
    if (location.starts_with(scheme)) {
      return std::string(scheme) + std::string(BLANKED);
    }
  }
  return std::string(KEYWORD_PREFIX) + std::string(BLANKED);
}

// The secrets of a location, as written and as libpq decodes them, for
// blanking in the messages that might quote them.
std::vector<std::string> location_secrets(std::string_view location,
                                          const SecretSpans& found) {
  std::vector<std::string> secrets;
  for (const Span& span : found.spans) {
    const std::string_view written =
        location.substr(span.begin, span.end - span.begin);
    if (written.empty()) continue;
    secrets.emplace_back(written);
    std::string decoded = percent_decoded(written);
    if (decoded != written) secrets.push_back(std::move(decoded));
  }
  const ConnectionOptions parsed =
      parsed_options(std::string(*postgresql_connection_text(location)));
  for (const PQconninfoOption* option = parsed.get();
       option != nullptr && option->keyword != nullptr; ++option) {
    if (option->val != nullptr && *option->val != '\0' &&
        is_secret_keyword(option->keyword)) {
      secrets.emplace_back(option->val);
    }
  }
  // The longest first, so that a shorter one inside it leaves none of it.
  std::ranges::sort(secrets, [](const std::string& a, const std::string& b) {
    return a.size() > b.size();
  });
  return secrets;
}

// Error texts of libpq and the server as one line: the lines trimmed and
// joined with a space.
std::string one_line(std::string_view message) {
  std::string line;
  size_t at = 0;
  while (at <= message.size()) {
    size_t end = message.find('\n', at);
    if (end == std::string_view::npos) end = message.size();
    const std::string_view part =
        trim_ascii_space(message.substr(at, end - at));
    if (!part.empty()) {
      if (!line.empty()) line += ' ';
      line += part;
    }
    at = end + 1;
  }
  return line;
}

// Asks the server behind `cancel` to cancel what its session runs, on a
// thread of its own that nobody waits for: libpq's request waits for the
// server to close the request's connection, which a silent server or a dead
// path never does. At most MAX_CANCEL_REQUESTS are under way at once.
void send_cancel_request(const std::shared_ptr<PGcancel>& cancel) {
  static std::atomic<int> under_way{0};
  if (under_way.fetch_add(1) >= MAX_CANCEL_REQUESTS) {
    under_way.fetch_sub(1);
    return;
  }
  try {
    std::thread([cancel] {
      char reason[256];
      PQcancel(cancel.get(), reason, sizeof reason);
      under_way.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    under_way.fetch_sub(1);
  }
}

// The limits of one database's work as they stand: the deadline, the
// user's cancellation, and which of the two stopped the work first.
class WorkLimits {
 public:
  explicit WorkLimits(DatabaseLimits limits)
      : timeout_(limits.timeout),
        deadline_(std::chrono::steady_clock::now() + limits.timeout),
        cancelled_(std::move(limits.cancelled)) {}

  // True, and the reason noted, once the time is up or the user cancelled.
  bool should_stop() {
    if (stop_ == Stop::None) {
      if (cancelled_ && cancelled_()) {
        stop_ = Stop::Cancelled;
      } else if (std::chrono::steady_clock::now() >= deadline_) {
        stop_ = Stop::Timeout;
      }
    }
    return stop_ != Stop::None;
  }

  // Notes the time as up: the server's own statement_timeout came a moment
  // before this clock.
  void note_timeout() {
    if (stop_ == Stop::None) stop_ = Stop::Timeout;
  }

  // The error of the stop noted, or nothing.
  std::optional<Error> stop_error() const {
    switch (stop_) {
      case Stop::Timeout:
        return time_limit_error(timeout_);
      case Stop::Cancelled:
        return cancelled_error();
      case Stop::None:
        break;
    }
    return std::nullopt;
  }

  std::chrono::steady_clock::time_point deadline() const { return deadline_; }

  int64_t remaining_milliseconds() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    return std::max<int64_t>(left.count(), 1);
  }

 private:
  enum class Stop : uint8_t { None, Timeout, Cancelled };
  std::chrono::seconds timeout_;
  std::chrono::steady_clock::time_point deadline_;
  std::function<bool()> cancelled_;
  Stop stop_ = Stop::None;
};

// Waits at most WATCH_INTERVAL for the connection's socket to be readable,
// or writable too when `for_writing`.
tl::expected<bool, std::error_code> wait_for_connection(
    const PGconn* connection, bool for_writing) {
  return platform::wait_for_socket(
      static_cast<std::uintptr_t>(static_cast<intptr_t>(PQsocket(connection))),
      for_writing, WATCH_INTERVAL);
}

// Notices (a server's warnings) are not part of any report.
void ignore_notice(void* /*unused*/, const char* /*message*/) {}

std::string field_text(const PGresult* result, int row, int column) {
  return {PQgetvalue(result, row, column),
          static_cast<size_t>(PQgetlength(result, row, column))};
}

// Where a table is in the catalogue read, with what read_values needs.
struct TableReading {
  Oid oid = 0;
  SchemaTable table;
  std::vector<bool> text_columns;  // per column: of a string type
};

// The relations of the search_path's schemas (pg_catalog and the other
// system schemas aside) that read_schema lists: ordinary and partitioned
// tables, not the partitions of a partitioned one.
constexpr const char* LISTED_TABLES =
    "WITH path AS (SELECT n.oid AS namespace, s.position "
    "FROM unnest(current_schemas(false)) WITH ORDINALITY AS s(name, position) "
    "JOIN pg_namespace n ON n.nspname = s.name "
    "WHERE n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast')) "
    "SELECT c.oid, c.relname, has_table_privilege(c.oid, 'SELECT') "
    "FROM path JOIN pg_class c ON c.relnamespace = path.namespace "
    "WHERE c.relkind IN ('r', 'p') AND NOT c.relispartition "
    "ORDER BY path.position, c.oid";

// The columns of every table, in order, with their types as PostgreSQL
// writes them and whether each is a string type.
constexpr const char* TABLE_COLUMNS =
    "SELECT a.attrelid, a.attname, format_type(a.atttypid, a.atttypmod), "
    "t.typcategory = 'S' "
    "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
    "WHERE a.attrelid = ANY ($1::oid[]) AND a.attnum > 0 AND "
    "NOT a.attisdropped ORDER BY a.attrelid, a.attnum";

// The one-column foreign keys of every table, each declared on the table
// itself (not the copies PostgreSQL keeps for partitions), in the order
// they were made.
constexpr const char* FOREIGN_KEYS =
    "SELECT k.conrelid, a.attname, k.confrelid, f.attname "
    "FROM pg_constraint k "
    "JOIN pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = k.conkey[1] "
    "JOIN pg_attribute f ON f.attrelid = k.confrelid "
    "AND f.attnum = k.confkey[1] "
    "WHERE k.contype = 'f' AND k.conparentid = 0 AND "
    "cardinality(k.conkey) = 1 AND k.conrelid = ANY ($1::oid[]) "
    "ORDER BY k.conrelid, k.oid";

// The tables read_schema lists, as describe_tables reads them: with the
// estimate of their rows from the statistics (reltuples, -1 until the table
// is first vacuumed or analysed; a partitioned table's is its partitions'
// sum, once each has one).
constexpr const char* DESCRIBED_TABLES =
    "WITH path AS (SELECT n.oid AS namespace, s.position "
    "FROM unnest(current_schemas(false)) WITH ORDINALITY AS s(name, position) "
    "JOIN pg_namespace n ON n.nspname = s.name "
    "WHERE n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast')) "
    "SELECT c.oid, c.relname, has_table_privilege(c.oid, 'SELECT'), "
    "CASE WHEN c.relkind = 'p' THEN (SELECT CASE WHEN bool_and(k.reltuples "
    ">= 0) THEN sum(k.reltuples)::bigint END FROM pg_partition_tree(c.oid) t "
    "JOIN pg_class k ON k.oid = t.relid WHERE t.isleaf) "
    "WHEN c.reltuples >= 0 THEN c.reltuples::bigint END "
    "FROM path JOIN pg_class c ON c.relnamespace = path.namespace "
    "WHERE c.relkind IN ('r', 'p') AND NOT c.relispartition "
    "ORDER BY path.position, c.oid";

// The columns of the tables described, in order: type, whether of a
// string type, nullability and place in the primary key.
constexpr const char* DESCRIBED_COLUMNS =
    "SELECT a.attrelid, a.attname, format_type(a.atttypid, a.atttypmod), "
    "t.typcategory = 'S', NOT a.attnotnull, "
    "coalesce((SELECT k.position FROM unnest(i.indkey::int2[]) "
    "WITH ORDINALITY AS k(attnum, position) WHERE k.attnum = a.attnum), 0) "
    "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
    "LEFT JOIN pg_index i ON i.indrelid = a.attrelid AND i.indisprimary "
    "WHERE a.attrelid = ANY ($1::oid[]) AND a.attnum > 0 AND "
    "NOT a.attisdropped ORDER BY a.attrelid, a.attnum";

// The foreign keys of the tables described, of one column or several,
// column by column in key order.
constexpr const char* DESCRIBED_FOREIGN_KEYS =
    "SELECT k.conrelid, k.oid, k.confrelid, a.attname, f.attname "
    "FROM pg_constraint k "
    "CROSS JOIN LATERAL unnest(k.conkey, k.confkey) WITH ORDINALITY "
    "AS u(key_column, target_column, position) "
    "JOIN pg_attribute a ON a.attrelid = k.conrelid "
    "AND a.attnum = u.key_column "
    "JOIN pg_attribute f ON f.attrelid = k.confrelid "
    "AND f.attnum = u.target_column "
    "WHERE k.contype = 'f' AND k.conparentid = 0 AND "
    "k.conrelid = ANY ($1::oid[]) ORDER BY k.conrelid, k.oid, u.position";

// What the planner's dump of a caller's statement (debug_print_plan: the
// PlannedStmt as nodeToString writes it) says about it.
struct PlanFacts {
  bool select = false;         // the statement is a SELECT (commandType 1)
  bool writes = false;         // a ModifyTable node: a writing CTE
  bool locks_rows = false;     // a PlanRowMark: FOR UPDATE, FOR SHARE...
  std::vector<Oid> functions;  // every function called, by its oid
  std::vector<Oid> operators;  // every operator applied, by its oid
};

// The whole numbers that follow `field` (":funcid", say) in `dump`.
void collect_oids(std::string_view dump, std::string_view field,
                  std::vector<Oid>& oids) {
  for (size_t at = dump.find(field); at != std::string_view::npos;
       at = dump.find(field, at + field.size())) {
    const size_t value = at + field.size();
    if (value >= dump.size() || dump[value] != ' ') continue;
    Oid oid = 0;
    const auto [end, error] = std::from_chars(dump.data() + value + 1,
                                              dump.data() + dump.size(), oid);
    if (error == std::errc() && oid != 0) oids.push_back(oid);
  }
}

// Reads the planner's dumps of one statement. The fields are those of the
// nodes that call a function (FuncExpr, Aggref, WindowFunc) or an
// operator's function (OpExpr, DistinctExpr, NullIfExpr,
// ScalarArrayOpExpr), and the operators of RowCompareExpr and of sorts.
PlanFacts read_plan(std::string_view dump) {
  PlanFacts facts;
  facts.select =
      dump.find("{PLANNEDSTMT :commandType 1 ") != std::string_view::npos &&
      dump.find(":commandType 2 ") == std::string_view::npos &&
      dump.find(":commandType 3 ") == std::string_view::npos &&
      dump.find(":commandType 4 ") == std::string_view::npos &&
      dump.find(":commandType 5 ") == std::string_view::npos;
  facts.writes = dump.find("{MODIFYTABLE ") != std::string_view::npos ||
                 dump.find(":hasModifyingCTE true") != std::string_view::npos;
  facts.locks_rows = dump.find("{PLANROWMARK ") != std::string_view::npos ||
                     dump.find("{LOCKROWS ") != std::string_view::npos;
  for (const std::string_view field :
       {":funcid", ":opfuncid", ":aggfnoid", ":winfnoid", ":hashfuncid",
        ":negfuncid"}) {
    collect_oids(dump, field, facts.functions);
  }
  collect_oids(dump, ":opno", facts.operators);
  // std::unique, not std::ranges::unique: clang 14 cannot compile the
  // subrange the latter returns with libstdc++ 12.
  std::ranges::sort(facts.functions);
  facts.functions.erase(
      std::unique(facts.functions.begin(), facts.functions.end()),
      facts.functions.end());
  std::ranges::sort(facts.operators);
  facts.operators.erase(
      std::unique(facts.operators.begin(), facts.operators.end()),
      facts.operators.end());
  return facts;
}

// `oids` as the text of a PostgreSQL oid[] value.
std::string oid_array(const std::vector<Oid>& oids) {
  std::string text = "{";
  for (const Oid oid : oids) {
    if (text.size() > 1) text += ',';
    text += std::to_string(oid);
  }
  return text + "}";
}

// The first function among $1 and the functions of the operators $2 that
// PostgreSQL marks volatile, as its signature.
constexpr const char* VOLATILE_FUNCTION =
    "SELECT p.oid::regprocedure::text FROM pg_proc p "
    "WHERE p.provolatile = 'v' AND (p.oid = ANY ($1::oid[]) OR p.oid IN "
    "(SELECT o.oprcode FROM pg_operator o WHERE o.oid = ANY ($2::oid[]))) "
    "ORDER BY p.oid LIMIT 1";

Oid parse_oid(std::string_view text) {
  Oid value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

class PostgresqlDatabase final : public Database {
 public:
  // `connection` is made and in non-blocking mode; `cancel` is its cancel
  // handle.
  PostgresqlDatabase(Connection connection, std::shared_ptr<PGcancel> cancel,
                     std::string label, std::vector<std::string> secrets,
                     WorkLimits limits)
      : connection_(std::move(connection)),
        cancel_(std::move(cancel)),
        label_(std::move(label)),
        secrets_(std::move(secrets)),
        limits_(std::move(limits)) {
    PQsetNoticeReceiver(connection_.get(), &PostgresqlDatabase::on_notice,
                        this);
  }

  // Readies the session for the work: read-only by default, string
  // literals standard-conforming (a backslash is itself in them), and
  // pg_catalog searched first, so that the functions and operators of a
  // statement are the built-in ones while the user's tables are found as
  // before. Set after the connection is made, so after any options of the
  // user's (the location's, PGOPTIONS, a service's): these win.
  Result<void> set_up_session() {
    const QueryResult settings = execute(
        "SET default_transaction_read_only = on; "
        "SET standard_conforming_strings = on; SHOW search_path");
    if (PQresultStatus(settings.get()) != PGRES_TUPLES_OK ||
        PQntuples(settings.get()) != 1) {
      return tl::unexpected(result_failure(settings.get()));
    }
    const std::string path = field_text(settings.get(), 0, 0);
    const QueryResult set =
        execute("SELECT pg_catalog.set_config('search_path', $1, false)",
                path.empty() ? "pg_catalog" : "pg_catalog, " + path);
    if (PQresultStatus(set.get()) != PGRES_TUPLES_OK) {
      return tl::unexpected(result_failure(set.get()));
    }
    return {};
  }

  SqlDialect dialect() const override { return SqlDialect::PostgreSql; }

  std::vector<std::string> tables_not_readable() const override {
    return not_readable_;
  }

  Result<std::vector<SchemaTable>> read_schema() override {
    auto began = begin(limits_.remaining_milliseconds());
    if (!began) return tl::unexpected(std::move(began.error()));
    auto tables = read_catalogue();
    end_transaction();
    if (!tables) return tl::unexpected(std::move(tables.error()));
    if (tables->empty()) {
      return fail("the database " + in_quotes(label_) +
                  (not_readable_.empty()
                       ? " has no tables"
                       : " has no tables this user may read"));
    }
    return tables;
  }

  Result<ValueIndex> read_values(std::span<const SchemaTable> tables) override {
    ValueIndex index;
    const auto budget_end = std::chrono::steady_clock::now() + VALUE_READ_TIME;
    const auto budget_left = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
          std::min(budget_end, limits_.deadline()) -
          std::chrono::steady_clock::now());
    };
    bool in_transaction = false;
    for (size_t t = 0; t < tables.size(); ++t) {
      const auto reading = readings_.find(tables[t].name);
      for (size_t c = 0; c < tables[t].columns.size(); ++c) {
        if (limits_.should_stop()) {
          if (in_transaction) end_transaction();
          return tl::unexpected(*limits_.stop_error());
        }
        if (index.size() >= VALUE_MAX_SITES ||
            budget_left() <= std::chrono::milliseconds(0)) {
          if (in_transaction) end_transaction();
          return index;
        }
        if (reading == readings_.end() ||
            c >= reading->second.text_columns.size() ||
            !reading->second.text_columns[c]) {
          continue;
        }
        if (!in_transaction) {
          auto began = begin(budget_left().count());
          if (!began) return tl::unexpected(std::move(began.error()));
          in_transaction = true;
        }
        const std::string column =
            quote_identifier(tables[t].columns[c].name, SqlDialect::PostgreSql);
        const std::string sql =
            "SELECT DISTINCT v FROM (SELECT " + column + " AS v FROM " +
            quote_identifier(tables[t].name, SqlDialect::PostgreSql) +
            " LIMIT " + std::to_string(VALUE_SCAN_ROWS) +
            ") AS s WHERE octet_length(v) <= " +
            std::to_string(VALUE_MAX_BYTES);
        const QueryResult result = execute(sql);
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
          if (limits_.should_stop()) {
            end_transaction();
            return tl::unexpected(*limits_.stop_error());
          }
          if (!connected()) {
            return tl::unexpected(result_failure(result.get()));
          }
          // The value budget's own timeout, or a column the user may not
          // read: the column is not indexed; the others may be.
          end_transaction();
          in_transaction = false;
          continue;
        }
        for (int row = 0; row < PQntuples(result.get()); ++row) {
          if (index.size() >= VALUE_MAX_SITES) break;
          if (PQgetisnull(result.get(), row, 0) != 0) continue;
          index.add(static_cast<uint32_t>(t), static_cast<uint32_t>(c),
                    field_text(result.get(), row, 0));
        }
      }
    }
    if (in_transaction) end_transaction();
    return index;
  }

  Result<std::vector<TableDescription>> describe_tables(
      std::optional<std::string_view> only_table) override {
    auto began = begin(limits_.remaining_milliseconds());
    if (!began) return tl::unexpected(std::move(began.error()));
    auto tables = describe_in_transaction(only_table);
    end_transaction();
    return tables;
  }

  Result<void> check_statement(std::string_view statement) override {
    auto began = begin(limits_.remaining_milliseconds());
    if (!began) return tl::unexpected(std::move(began.error()));
    auto checked = prepare_callers(statement);
    end_transaction();
    return checked;
  }

  Result<RunSummary> run_statement(std::string_view statement,
                                   uint64_t max_rows, RowSink& sink) override {
    auto began = begin(limits_.remaining_milliseconds());
    if (!began) return tl::unexpected(std::move(began.error()));
    if (auto checked = prepare_callers(statement); !checked) {
      end_transaction();
      return tl::unexpected(std::move(checked.error()));
    }
    auto summary = run_in_transaction(
        "EXECUTE " + std::string(CALLER_STATEMENT), max_rows, sink);
    const bool rolled_back = end_transaction();
    if (!summary) return summary;
    if (!rolled_back) return tl::unexpected(connection_failure());
    return summary;
  }

  Result<RunSummary> run(std::string_view statement, uint64_t max_rows,
                         RowSink& sink) override {
    auto began = begin(limits_.remaining_milliseconds());
    if (!began) return tl::unexpected(std::move(began.error()));
    auto summary = run_in_transaction(statement, max_rows, sink);
    const bool rolled_back = end_transaction();
    if (!summary) return summary;
    if (!rolled_back) return tl::unexpected(connection_failure());
    return summary;
  }

 private:
  bool connected() const {
    return connection_ && PQstatus(connection_.get()) == CONNECTION_OK;
  }

  // Closes the connection for good: what the server still sends is never
  // read. Later work fails as the connection lost.
  void drop_connection() { connection_.reset(); }

  // Waits until libpq holds a whole result or knows there is none left,
  // looking at the limits every WATCH_INTERVAL. Once they stop the work,
  // the server is asked to cancel it (when `cancel_on_stop`), again every
  // CANCEL_REPEAT, and the connection is dropped when no answer has come
  // within STOP_GRACE; it is dropped too at `give_up_at`. Returns false
  // when the connection is gone: dropped, or lost (PQerrorMessage says
  // why).
  bool await_result(bool cancel_on_stop,
                    std::optional<std::chrono::steady_clock::time_point>
                        give_up_at = std::nullopt) {
    std::optional<std::chrono::steady_clock::time_point> stopped_at;
    std::optional<std::chrono::steady_clock::time_point> last_request;
    while (connection_) {
      const int flushed = PQflush(connection_.get());
      if (flushed < 0) return false;
      if (flushed == 0 && PQisBusy(connection_.get()) == 0) return true;
      const auto now = std::chrono::steady_clock::now();
      if (give_up_at && now >= *give_up_at) {
        drop_connection();
        return false;
      }
      if (limits_.should_stop()) {
        if (!stopped_at) stopped_at = now;
        if (now - *stopped_at >= STOP_GRACE) {
          drop_connection();
          return false;
        }
        if (cancel_on_stop &&
            (!last_request || now - *last_request >= CANCEL_REPEAT)) {
          send_cancel_request(cancel_);
          last_request = now;
        }
      }
      const auto ready = wait_for_connection(connection_.get(), flushed == 1);
      if (!ready) {
        lost_ = "cannot wait for the server: " + ready.error().message();
        drop_connection();
        return false;
      }
      if (*ready && PQconsumeInput(connection_.get()) == 0) return false;
    }
    return false;
  }

  // The results of what was sent, as PQexec gives them: the first error,
  // else the last result; nothing when the connection is gone.
  QueryResult collect_results(bool cancel_on_stop) {
    QueryResult kept;
    while (await_result(cancel_on_stop)) {
      QueryResult result(PQgetResult(connection_.get()));
      if (!result) return kept;
      if (!kept || PQresultStatus(kept.get()) != PGRES_FATAL_ERROR) {
        kept = std::move(result);
      }
    }
    return nullptr;
  }

  // `message` with every secret of the location blanked.
  std::string redacted(std::string message) const {
    return blank_secrets(std::move(message), secrets_);
  }

  Error connection_failure() const {
    if (!connection_) {
      return Error("the database " + in_quotes(label_) + ": " + lost_);
    }
    return Error("the database " + in_quotes(label_) + ": " +
                 redacted(one_line(PQerrorMessage(connection_.get()))));
  }

  // The error of a failed statement: the time limit or Ctrl-C when one of
  // them stopped it, else the server's message.
  Error result_failure(const PGresult* result) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (state != nullptr && state == QUERY_CANCELED && primary != nullptr &&
        contains(primary, "statement timeout") && !limits_.should_stop()) {
      limits_.note_timeout();
    }
    if (const std::optional<Error> stopped = limits_.stop_error()) {
      return *stopped;
    }
    if (primary == nullptr) return connection_failure();
    return Error("the database " + in_quotes(label_) + ": " +
                 redacted(one_line(primary)));
  }

  // Runs `sql` (a text of ours, one statement or more) and waits for its
  // result within the limits; nothing when the connection is gone.
  QueryResult execute(const std::string& sql) {
    if (!connection_ || PQsendQuery(connection_.get(), sql.c_str()) == 0) {
      return nullptr;
    }
    return collect_results(true);
  }

  // Runs the one statement `sql` with `argument` as its $1.
  QueryResult execute(const char* sql, const std::string& argument) {
    const char* values[] = {argument.c_str()};
    if (!connection_ || PQsendQueryParams(connection_.get(), sql, 1, nullptr,
                                          values, nullptr, nullptr, 0) == 0) {
      return nullptr;
    }
    return collect_results(true);
  }

  // Opens a read-only transaction whose statements stop after
  // `timeout_milliseconds`.
  Result<void> begin(int64_t timeout_milliseconds) {
    if (limits_.should_stop()) return tl::unexpected(*limits_.stop_error());
    const QueryResult result =
        execute("BEGIN READ ONLY; SET LOCAL statement_timeout = " +
                std::to_string(timeout_milliseconds));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
      return tl::unexpected(result_failure(result.get()));
    }
    return {};
  }

  // Rolls the transaction back; false when the connection is gone. Once
  // the work is stopped the server has STOP_GRACE to answer.
  bool end_transaction() {
    if (!connection_ || PQsendQuery(connection_.get(), "ROLLBACK") == 0) {
      return false;
    }
    const QueryResult result = collect_results(false);
    return PQresultStatus(result.get()) == PGRES_COMMAND_OK;
  }

  Result<std::vector<SchemaTable>> read_catalogue() {
    const QueryResult listed = execute(LISTED_TABLES);
    if (PQresultStatus(listed.get()) != PGRES_TUPLES_OK) {
      return tl::unexpected(result_failure(listed.get()));
    }
    std::vector<TableReading> readings;
    std::unordered_set<std::string> names;
    std::string oids = "{";
    for (int row = 0; row < PQntuples(listed.get()); ++row) {
      std::string name = field_text(listed.get(), row, 1);
      // A table that an earlier schema of the path hides is not reached by
      // its plain name.
      if (!names.insert(name).second) continue;
      if (field_text(listed.get(), row, 2) != "t") {
        not_readable_.push_back(std::move(name));
        continue;
      }
      const Oid oid = parse_oid(field_text(listed.get(), row, 0));
      if (oids.size() > 1) oids += ',';
      oids += std::to_string(oid);
      readings.push_back({oid, {std::move(name), {}, {}}, {}});
    }
    oids += '}';

    std::unordered_map<Oid, TableReading*> by_oid;
    for (TableReading& reading : readings) by_oid[reading.oid] = &reading;

    const QueryResult columns = execute(TABLE_COLUMNS, oids);
    if (PQresultStatus(columns.get()) != PGRES_TUPLES_OK) {
      return tl::unexpected(result_failure(columns.get()));
    }
    for (int row = 0; row < PQntuples(columns.get()); ++row) {
      const auto found =
          by_oid.find(parse_oid(field_text(columns.get(), row, 0)));
      if (found == by_oid.end()) continue;
      found->second->table.columns.push_back(
          {field_text(columns.get(), row, 1),
           field_text(columns.get(), row, 2)});
      found->second->text_columns.push_back(field_text(columns.get(), row, 3) ==
                                            "t");
    }

    const QueryResult keys = execute(FOREIGN_KEYS, oids);
    if (PQresultStatus(keys.get()) != PGRES_TUPLES_OK) {
      return tl::unexpected(result_failure(keys.get()));
    }
    for (int row = 0; row < PQntuples(keys.get()); ++row) {
      const auto from = by_oid.find(parse_oid(field_text(keys.get(), row, 0)));
      const auto to = by_oid.find(parse_oid(field_text(keys.get(), row, 2)));
      if (from == by_oid.end() || to == by_oid.end()) continue;
      from->second->table.relations.push_back({field_text(keys.get(), row, 1),
                                               to->second->table.name,
                                               field_text(keys.get(), row, 3)});
    }

    std::vector<SchemaTable> tables;
    tables.reserve(readings.size());
    readings_.clear();
    for (TableReading& reading : readings) {
      tables.push_back(reading.table);
      readings_.emplace(reading.table.name, std::move(reading));
    }
    return tables;
  }

  // Keeps the planner's dumps while a caller's statement is planned: the
  // detail of each LOG message "plan:" (debug_print_plan), up to
  // PLAN_TEXT_LIMIT bytes. Other notices are not part of any report.
  static void on_notice(void* self, const PGresult* notice) {
    auto* database = static_cast<PostgresqlDatabase*>(self);
    if (!database->capturing_plan_) return;
    const char* severity =
        PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
    const char* primary = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
    const char* detail = PQresultErrorField(notice, PG_DIAG_MESSAGE_DETAIL);
    if (severity == nullptr || std::string_view(severity) != "LOG" ||
        primary == nullptr || std::string_view(primary) != "plan:" ||
        detail == nullptr) {
      return;
    }
    const std::string_view dump(detail);
    if (database->plan_dump_.size() + dump.size() > PLAN_TEXT_LIMIT) {
      database->plan_too_large_ = true;
      return;
    }
    database->plan_dump_ += dump;
    database->plan_dump_ += '\n';
  }

  // Runs `sql` with each of `arguments` as $1, $2...
  QueryResult execute_with(const char* sql,
                           const std::vector<std::string>& arguments) {
    std::vector<const char*> values;
    for (const std::string& argument : arguments) {
      values.push_back(argument.c_str());
    }
    if (!connection_ ||
        PQsendQueryParams(connection_.get(), sql,
                          static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0) == 0) {
      return nullptr;
    }
    return collect_results(true);
  }

  // Inside the transaction: prepares a caller's statement as
  // CALLER_STATEMENT and has the server plan it, then judges it by what the
  // server made of it, never by its text:
  //   - PREPARE takes only a query or a data-changing statement (SELECT,
  //     VALUES, TABLE, WITH, INSERT, UPDATE, DELETE, MERGE), and through
  //     the extended protocol only one: a SET, COMMIT, CALL, COPY or a
  //     second statement is a syntax error there;
  //   - the plan (EXPLAIN of the prepared statement, which runs nothing)
  //     must be a SELECT that writes nothing (no ModifyTable: no writing
  //     CTE) and locks no rows;
  //   - every function it calls, directly or behind an operator, must be
  //     one PostgreSQL marks IMMUTABLE or STABLE: a VOLATILE one may act
  //     outside the transaction (pg_terminate_backend, set_config, an
  //     advisory lock, pg_notify, dblink_exec, nextval...). The functions
  //     are read from the planner's own dump of the plan
  //     (debug_print_plan), as oids, so that no spelling, schema, view,
  //     operator or cast can hide one; a function's own declared
  //     volatility is trusted, as the server trusts it.
  Result<void> prepare_callers(std::string_view statement) {
    const QueryResult reset = execute("DEALLOCATE ALL");
    if (PQresultStatus(reset.get()) != PGRES_COMMAND_OK) {
      return tl::unexpected(result_failure(reset.get()));
    }
    const std::string prefix =
        "PREPARE " + std::string(CALLER_STATEMENT) + " AS ";
    const std::string text = prefix + std::string(statement);
    if (!connection_ ||
        PQsendQueryParams(connection_.get(), text.c_str(), 0, nullptr, nullptr,
                          nullptr, nullptr, 0) == 0) {
      return tl::unexpected(connection_failure());
    }
    const QueryResult prepared = collect_results(true);
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
      return tl::unexpected(refused_preparation(prepared.get(), statement));
    }

    const QueryResult traced = execute(
        "SET LOCAL debug_pretty_print = off; "
        "SET LOCAL client_min_messages = log; "
        "SET LOCAL debug_print_plan = on");
    if (PQresultStatus(traced.get()) != PGRES_COMMAND_OK) {
      return tl::unexpected(result_failure(traced.get()));
    }
    plan_dump_.clear();
    plan_too_large_ = false;
    capturing_plan_ = true;
    const QueryResult explained =
        execute("EXPLAIN (VERBOSE, FORMAT JSON) EXECUTE " +
                std::string(CALLER_STATEMENT));
    capturing_plan_ = false;
    if (PQresultStatus(explained.get()) != PGRES_TUPLES_OK) {
      // The plan is dumped before the executor checks the privileges: a
      // write the user may not make is still refused as a write.
      Error failure = result_failure(explained.get());
      if (!plan_dump_.empty() && !limits_.should_stop()) {
        if (auto judged = judge_plan(read_plan(plan_dump_)); !judged) {
          return judged;
        }
      }
      return tl::unexpected(std::move(failure));
    }
    const QueryResult untraced = execute(
        "SET LOCAL debug_print_plan = off; "
        "SET LOCAL client_min_messages = notice");
    if (PQresultStatus(untraced.get()) != PGRES_COMMAND_OK) {
      return tl::unexpected(result_failure(untraced.get()));
    }
    if (plan_too_large_) {
      return fail("refused: the statement's plan is too large to check");
    }
    if (plan_dump_.empty()) {
      return fail("refused: the server did not show the statement's plan");
    }
    const PlanFacts facts = read_plan(plan_dump_);
    plan_dump_.clear();
    if (auto judged = judge_plan(facts); !judged) return judged;
    const QueryResult found =
        execute_with(VOLATILE_FUNCTION,
                     {oid_array(facts.functions), oid_array(facts.operators)});
    if (auto ok = expect_rows(found); !ok) return ok;
    if (PQntuples(found.get()) > 0) {
      return fail("refused: the statement calls " +
                  escape_control_characters(field_text(found.get(), 0, 0)) +
                  ", which PostgreSQL marks VOLATILE: it may act outside the "
                  "statement");
    }
    return {};
  }

  // The refusal of a plan that writes or locks rows.
  static Result<void> judge_plan(const PlanFacts& facts) {
    if (!facts.select || facts.writes) {
      return fail("refused: the statement writes; only a query may run");
    }
    if (facts.locks_rows) {
      return fail("refused: the statement locks rows (FOR UPDATE, FOR SHARE)");
    }
    return {};
  }

  // The error of a caller's statement that PREPARE did not take: a syntax
  // error at its first word is a statement that is no query, one without a
  // place is more than one statement; anything else is the server's own
  // error.
  Error refused_preparation(const PGresult* result,
                            std::string_view statement) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    if (limits_.should_stop() || state == nullptr || state != SYNTAX_ERROR) {
      return result_failure(result);
    }
    const char* position =
        PQresultErrorField(result, PG_DIAG_STATEMENT_POSITION);
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    const std::string reason =
        redacted(one_line(primary != nullptr ? primary : ""));
    if (position == nullptr) {
      return Error("refused: the text is not exactly one statement (" + reason +
                   ")");
    }
    // The place is counted in characters from 1; the statement's first
    // word starts after PREPARE's own text and the blanks before it.
    size_t first_word = 0;
    while (first_word < statement.size() &&
           (statement[first_word] == ' ' || statement[first_word] == '\t' ||
            statement[first_word] == '\n' || statement[first_word] == '\r')) {
      ++first_word;
    }
    const size_t prefix =
        std::string_view("PREPARE  AS ").size() + CALLER_STATEMENT.size();
    if (std::to_string(prefix + first_word + 1) == position) {
      return Error("refused: the statement is not a query (" + reason + ")");
    }
    return result_failure(result);
  }

  // Fails with the server's error for `result` unless it holds rows.
  Result<void> expect_rows(const QueryResult& result) {
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
      return tl::unexpected(result_failure(result.get()));
    }
    return {};
  }

  // describe_tables inside its transaction, which the example values may
  // end and begin again.
  Result<std::vector<TableDescription>> describe_in_transaction(
      std::optional<std::string_view> only_table) {
    const QueryResult listed = execute(DESCRIBED_TABLES);
    if (auto ok = expect_rows(listed); !ok) return tl::unexpected(ok.error());
    struct Listed {
      Oid oid;
      std::string name;
      std::optional<int64_t> estimate;
    };
    std::vector<Listed> readable;
    std::unordered_set<std::string> names;
    not_readable_.clear();
    for (int row = 0; row < PQntuples(listed.get()); ++row) {
      std::string name = field_text(listed.get(), row, 1);
      if (!names.insert(name).second) continue;
      if (field_text(listed.get(), row, 2) != "t") {
        not_readable_.push_back(std::move(name));
        continue;
      }
      std::optional<int64_t> estimate;
      if (PQgetisnull(listed.get(), row, 3) == 0) {
        int64_t value = 0;
        const std::string text = field_text(listed.get(), row, 3);
        std::from_chars(text.data(), text.data() + text.size(), value);
        estimate = value;
      }
      readable.push_back({parse_oid(field_text(listed.get(), row, 0)),
                          std::move(name), estimate});
    }
    if (readable.empty()) {
      return fail("the database " + in_quotes(label_) +
                  (not_readable_.empty()
                       ? " has no tables"
                       : " has no tables this user may read"));
    }
    std::unordered_map<Oid, std::string> readable_names;
    for (const Listed& table : readable) {
      readable_names.emplace(table.oid, table.name);
    }
    std::vector<const Listed*> chosen;
    if (only_table) {
      const auto exact =
          std::ranges::find(readable, *only_table, &Listed::name);
      const Listed* found = exact != readable.end() ? &*exact : nullptr;
      if (found == nullptr) {
        for (const Listed& table : readable) {
          if (!equals_ignoring_ascii_case(table.name, *only_table)) continue;
          if (found != nullptr) {
            found = nullptr;  // more than one: none is meant more than another
            break;
          }
          found = &table;
        }
      }
      if (found == nullptr) {
        return fail("the database " + in_quotes(label_) + " has no table " +
                    in_quotes(escape_control_characters(*only_table)) +
                    " this user may read");
      }
      chosen.push_back(found);
    } else {
      for (const Listed& table : readable) chosen.push_back(&table);
    }

    std::vector<TableDescription> tables;
    std::unordered_map<Oid, size_t> index_of;
    std::string oids = "{";
    for (const Listed* table : chosen) {
      index_of.emplace(table->oid, tables.size());
      TableDescription& described = tables.emplace_back();
      described.name = table->name;
      if (table->estimate) {
        described.estimated_rows = *table->estimate;
        described.estimated_from = RowEstimateSource::Statistics;
      }
      if (oids.size() > 1) oids += ',';
      oids += std::to_string(table->oid);
    }
    oids += '}';

    const QueryResult columns = execute(DESCRIBED_COLUMNS, oids);
    if (auto ok = expect_rows(columns); !ok) return tl::unexpected(ok.error());
    for (int row = 0; row < PQntuples(columns.get()); ++row) {
      const auto found =
          index_of.find(parse_oid(field_text(columns.get(), row, 0)));
      if (found == index_of.end()) continue;
      ColumnDescription column;
      column.name = field_text(columns.get(), row, 1);
      column.sql_type = field_text(columns.get(), row, 2);
      column.holds_text = field_text(columns.get(), row, 3) == "t";
      column.nullable = field_text(columns.get(), row, 4) == "t";
      const std::string position = field_text(columns.get(), row, 5);
      std::from_chars(position.data(), position.data() + position.size(),
                      column.primary_key_position);
      tables[found->second].columns.push_back(std::move(column));
    }

    const QueryResult keys = execute(DESCRIBED_FOREIGN_KEYS, oids);
    if (auto ok = expect_rows(keys); !ok) return tl::unexpected(ok.error());
    std::string last_key;
    for (int row = 0; row < PQntuples(keys.get()); ++row) {
      const auto from =
          index_of.find(parse_oid(field_text(keys.get(), row, 0)));
      const auto to =
          readable_names.find(parse_oid(field_text(keys.get(), row, 2)));
      // A key whose target the user may not read is left out: its name is
      // not the user's to see.
      if (from == index_of.end() || to == readable_names.end()) continue;
      std::vector<ForeignKeyDescription>& table_keys =
          tables[from->second].foreign_keys;
      const std::string key = field_text(keys.get(), row, 1);
      if (key != last_key) {
        table_keys.push_back({{}, to->second, {}});
        last_key = key;
      }
      table_keys.back().columns.push_back(field_text(keys.get(), row, 3));
      table_keys.back().target_columns.push_back(
          field_text(keys.get(), row, 4));
    }

    for (TableDescription& table : tables) {
      for (ColumnDescription& column : table.columns) {
        if (!column.holds_text) continue;
        if (limits_.should_stop()) return tl::unexpected(*limits_.stop_error());
        const std::string sql =
            "SELECT DISTINCT left(v, " +
            std::to_string(EXAMPLE_MAX_CHARACTERS + 1) + ") FROM (SELECT " +
            quote_identifier(column.name, SqlDialect::PostgreSql) +
            "::text AS v FROM " +
            quote_identifier(table.name, SqlDialect::PostgreSql) + " LIMIT " +
            std::to_string(EXAMPLE_SCAN_ROWS) +
            ") AS s WHERE v IS NOT NULL ORDER BY 1 LIMIT " +
            std::to_string(EXAMPLE_VALUES);
        const QueryResult examples = execute(sql);
        if (PQresultStatus(examples.get()) != PGRES_TUPLES_OK) {
          if (limits_.should_stop() || !connected()) {
            return tl::unexpected(result_failure(examples.get()));
          }
          // A column the user may not read after all (a policy, say): it
          // has no examples; the transaction is begun again for the rest.
          end_transaction();
          auto began = begin(limits_.remaining_milliseconds());
          if (!began) return tl::unexpected(std::move(began.error()));
          continue;
        }
        for (int row = 0; row < PQntuples(examples.get()); ++row) {
          column.examples.push_back(
              example_value(field_text(examples.get(), row, 0)));
        }
      }
    }
    return tables;
  }

  // Reads one value of a row into `value`; a bytea's bytes go to `buffer`.
  static void read_value(const PGresult* result, int column,
                         std::string& buffer, DatabaseValue& value) {
    value = DatabaseValue{};
    if (PQgetisnull(result, 0, column) != 0) return;
    const std::string_view text(
        PQgetvalue(result, 0, column),
        static_cast<size_t>(PQgetlength(result, 0, column)));
    switch (PQftype(result, column)) {
      case INT2_TYPE:
      case INT4_TYPE:
      case INT8_TYPE:
      case OID_TYPE:
        if (std::from_chars(text.data(), text.data() + text.size(),
                            value.integer)
                .ec == std::errc()) {
          value.kind = DatabaseValue::Kind::Integer;
          return;
        }
        break;
      case FLOAT4_TYPE:
      case FLOAT8_TYPE:
        if (std::from_chars(text.data(), text.data() + text.size(), value.real)
                .ec == std::errc()) {
          value.kind = DatabaseValue::Kind::Real;
          return;
        }
        break;
      case BOOL_TYPE:
        value.kind = DatabaseValue::Kind::Text;
        value.bytes = text == "t" ? "true" : "false";
        return;
      case BYTEA_TYPE:
        // The text form of a bytea is "\x" and two hex digits a byte.
        if (text.starts_with("\\x")) {
          buffer.clear();
          for (size_t i = 2; i + 1 < text.size(); i += 2) {
            buffer += static_cast<char>(hex_value(text[i]) * 16 +
                                        hex_value(text[i + 1]));
          }
          value.kind = DatabaseValue::Kind::Blob;
          value.bytes = buffer;
          return;
        }
        break;
      default:
        break;
    }
    value.kind = DatabaseValue::Kind::Text;
    value.bytes = text;
  }

  // Ends a statement still running, the rows it still sends dropped; the
  // connection is dropped when the server has not ended it within
  // STOP_GRACE.
  void abandon_statement() {
    send_cancel_request(cancel_);
    const auto give_up_at = std::chrono::steady_clock::now() + STOP_GRACE;
    while (await_result(false, give_up_at)) {
      const QueryResult rest(PQgetResult(connection_.get()));
      if (!rest) return;
    }
  }

  Result<RunSummary> run_in_transaction(std::string_view statement,
                                        uint64_t max_rows, RowSink& sink) {
    const std::string text(statement);
    // The extended protocol: one statement, no parameters, rows as text.
    if (!connection_ ||
        PQsendQueryParams(connection_.get(), text.c_str(), 0, nullptr, nullptr,
                          nullptr, nullptr, 0) == 0) {
      return tl::unexpected(connection_failure());
    }
    PQsetSingleRowMode(connection_.get());

    RunSummary summary;
    bool named = false;
    std::optional<Error> failure;
    std::vector<DatabaseValue> values;
    std::vector<std::string> buffers;
    const auto name_columns = [&](const PGresult* result) -> Result<void> {
      named = true;
      const int count = PQnfields(result);
      std::vector<std::string_view> names;
      for (int i = 0; i < count; ++i) names.emplace_back(PQfname(result, i));
      values.resize(static_cast<size_t>(count));
      buffers.resize(static_cast<size_t>(count));
      return sink.columns(names);
    };
    while (true) {
      if (!await_result(true)) {
        if (const std::optional<Error> stopped = limits_.stop_error()) {
          return tl::unexpected(*stopped);
        }
        return tl::unexpected(connection_failure());
      }
      const QueryResult result(PQgetResult(connection_.get()));
      if (!result) break;
      const ExecStatusType status = PQresultStatus(result.get());
      if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
        if (!named) {
          if (auto accepted = name_columns(result.get()); !accepted) {
            abandon_statement();
            return tl::unexpected(std::move(accepted.error()));
          }
        }
        continue;
      }
      if (status != PGRES_SINGLE_TUPLE) {
        if (!failure) failure = result_failure(result.get());
        continue;
      }
      if (!named) {
        if (auto accepted = name_columns(result.get()); !accepted) {
          abandon_statement();
          return tl::unexpected(std::move(accepted.error()));
        }
      }
      if (summary.rows_shown < max_rows) {
        for (size_t i = 0; i < values.size(); ++i) {
          const int column = static_cast<int>(i);
          if (PQgetlength(result.get(), 0, column) > VALUE_LIMIT_BYTES) {
            abandon_statement();
            return fail("the database " + in_quotes(label_) +
                        ": a value is longer than the limit of " +
                        std::to_string(VALUE_LIMIT_BYTES) + " bytes");
          }
          read_value(result.get(), column, buffers[i], values[i]);
        }
        if (auto accepted = sink.row(values); !accepted) {
          abandon_statement();
          return tl::unexpected(std::move(accepted.error()));
        }
        ++summary.rows_shown;
      } else if (++summary.rows_beyond % ROWS_BETWEEN_COUNT_REPORTS == 0) {
        sink.counted(summary.rows_shown + summary.rows_beyond);
      }
      // A row may take long to write: the limits are looked at after each.
      if (limits_.should_stop()) {
        abandon_statement();
        return tl::unexpected(*limits_.stop_error());
      }
    }
    if (failure) return tl::unexpected(std::move(*failure));
    return summary;
  }

  Connection connection_;  // empty once dropped
  std::shared_ptr<PGcancel> cancel_;
  std::string label_;
  std::vector<std::string> secrets_;
  WorkLimits limits_;
  std::string lost_ = "the server did not answer";  // why it was dropped
  std::vector<std::string> not_readable_;
  std::unordered_map<std::string, TableReading> readings_;
  // The planner's dumps of a caller's statement, while capturing_plan_.
  bool capturing_plan_ = false;
  bool plan_too_large_ = false;
  std::string plan_dump_;
};

// Connects within `limits`, whatever connect_timeout the location sets:
// libpq takes each step of the connection as the socket becomes ready, and
// the limits are looked at every WATCH_INTERVAL between them. Fails with
// libpq's reason or the limits' error.
Result<Connection> connect_within(const char* const* keywords,
                                  const char* const* values, WorkLimits& limits,
                                  const std::string& label,
                                  const std::vector<std::string>& secrets) {
  Connection connection(PQconnectStartParams(keywords, values, 1));
  if (!connection) return fail("cannot connect to " + in_quotes(label));
  // As if PQconnectPoll had asked to write, as libpq's manual says.
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  while (polling != PGRES_POLLING_OK) {
    if (polling == PGRES_POLLING_FAILED ||
        PQstatus(connection.get()) == CONNECTION_BAD) {
      return fail(
          "cannot connect to " + in_quotes(label) + ": " +
          blank_secrets(one_line(PQerrorMessage(connection.get())), secrets));
    }
    if (limits.should_stop()) return tl::unexpected(*limits.stop_error());
    const auto ready =
        wait_for_connection(connection.get(), polling == PGRES_POLLING_WRITING);
    if (!ready) {
      return fail("cannot connect to " + in_quotes(label) + ": " +
                  ready.error().message());
    }
    if (*ready) polling = PQconnectPoll(connection.get());
  }
  return connection;
}

}  // namespace

std::optional<std::string_view> postgresql_connection_text(
    std::string_view location) {
  for (const std::string_view scheme : URI_SCHEMES) {
    if (location.starts_with(scheme)) return location;
  }
  if (location.starts_with(KEYWORD_PREFIX)) {
    return location.substr(KEYWORD_PREFIX.size());
  }
  return std::nullopt;
}

std::string blank_postgresql_password(std::string_view location) {
  const std::optional<SecretSpans> found = secret_spans(location);
  // Not readable as libpq would read it: nothing after the prefix is shown,
  // since any of it may be a password.
  if (!found) return all_blanked(location);
  std::string shown = with_spans_blanked(location, found->spans);
  if (!found->ambiguous && !blanks_what_libpq_reads(location, shown)) {
    return all_blanked(location);
  }
  return shown;
}

Result<std::unique_ptr<Database>> open_postgresql_database(
    std::string_view location, DatabaseLimits limits) {
  WorkLimits work(std::move(limits));
  const std::string label = blank_postgresql_password(location);
  const std::string text(*postgresql_connection_text(location));

  // The secrets in the location are blanked in every message that might
  // quote them.
  const std::optional<SecretSpans> found = secret_spans(location);
  if (!found) {
    return fail("cannot read the connection string " + in_quotes(label) +
                ": it is not libpq's keyword=value form");
  }
  if (found->ambiguous) {
    return fail("cannot read the connection string " + in_quotes(label) +
                ": a password in it holds a \"/\", \"@\" or \"&\" that the "
                "URI must write as %2F, %40 or %26");
  }
  std::vector<std::string> secrets = location_secrets(location, *found);

  char* parse_error = nullptr;
  const ConnectionOptions parsed(PQconninfoParse(text.c_str(), &parse_error));
  if (!parsed) {
    const std::string reason = blank_secrets(
        parse_error != nullptr ? one_line(parse_error) : "out of memory",
        secrets);
    PQfreemem(parse_error);
    return fail("cannot read the connection string " + in_quotes(label) + ": " +
                reason);
  }

  // No options of ours: those of the user (the location's, PGOPTIONS, a
  // service's) reach the server as libpq finds them, and the session's own
  // settings follow once it is made (set_up_session).
  const char* const keywords[] = {"dbname", "client_encoding",
                                  "fallback_application_name", nullptr};
  const char* const values[] = {text.c_str(), "UTF8", "quorvane", nullptr};
  auto connection = connect_within(keywords, values, work, label, secrets);
  if (!connection) return tl::unexpected(std::move(connection.error()));
  PQsetNoticeProcessor(connection->get(), ignore_notice, nullptr);
  std::shared_ptr<PGcancel> cancel(PQgetCancel(connection->get()),
                                   PQfreeCancel);
  if (!cancel || PQsetnonblocking(connection->get(), 1) != 0) {
    return fail("cannot connect to " + in_quotes(label));
  }
  auto database = std::make_unique<PostgresqlDatabase>(
      std::move(*connection), std::move(cancel), label, std::move(secrets),
      std::move(work));
  if (auto ready = database->set_up_session(); !ready) {
    return tl::unexpected(std::move(ready.error()));
  }
  return database;
}

}  // namespace quorvane
