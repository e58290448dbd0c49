/*
 * Stores users' links in SQLite: a link holds items, recent titles and a browser flag, and one or
 * more tokens lead to it. Each public method hashes its tokens and passes a work function to
 * transact, which runs it under the mutex in one write transaction and turns errors into a log
 * line and LinkOutcome::failed. The work functions look a token up by hash, then read or change
 * the link's row. An unlinked token is remembered as dead, so it cannot start a new link; merging
 * moves all tokens of one link to the other.
 */
#include "service/program/sqlite_links.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace duskreel_service {
namespace {

using sqlite::Database;
template <typename T = void>
using Sql = sqlite::Result<T>;  // what a step of the store answers; its error is SQLite's text

// Raising this runs kSchema again on older files, but CREATE TABLE IF NOT EXISTS leaves an
// existing table as it is: a new column would need its own ALTER TABLE.
constexpr int kSchemaVersion = 1;
// Many link_tokens rows may point at one link, and deleting the link deletes them through the
// cascade. dead_tokens has no reference to links, so its rows outlive the link.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS links (
  id INTEGER PRIMARY KEY,
  browser INTEGER NOT NULL DEFAULT 0,
  items TEXT NOT NULL DEFAULT '[]',
  recent TEXT NOT NULL DEFAULT '[]');
CREATE TABLE IF NOT EXISTS link_tokens (
  token_sha256 TEXT PRIMARY KEY,
  link INTEGER NOT NULL REFERENCES links(id) ON DELETE CASCADE) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS link_tokens_by_link ON link_tokens(link);
CREATE TABLE IF NOT EXISTS dead_tokens (token_sha256 TEXT PRIMARY KEY) WITHOUT ROWID;
)";
constexpr std::size_t kRecentKept = 20;

struct Link {
  std::int64_t id = 0;
  bool browser = false;
  ojson items = ojson::array();
  ojson recent = ojson::array();
};

// Tokens are stored and looked up only in this form: 32 digest bytes become 64 lower-case hex
// digits, a byte of 10 giving "0a".
std::string sha256_hex(const std::string& token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(token.data(), token.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// With the replace handler, invalid UTF-8 becomes the replacement character; the default handler
// would throw.
std::string dumped(const auto& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Parsing reports bad text through is_discarded instead of an exception. Valid JSON that is not an
// array, such as {}, is refused as well, because callers treat the value as a list.
Sql<ojson> parsed(const std::string& text) {
  auto value = ojson::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return tl::unexpected(std::string("a stored link is damaged"));
  return value;
}

Sql<bool> is_dead(Database& db, const std::string& hash) {
  auto query = db.prepare("SELECT 1 FROM dead_tokens WHERE token_sha256 = ?1");
  if (!query) return tl::unexpected(query.error());
  // A row means the token is dead, so the result of step is already the answer.
  return query->bind(1, hash).step();
}

// Three results: an error when SQLite fails, nullopt when the token has no link, otherwise the
// link's id.
Sql<std::optional<std::int64_t>> link_of(Database& db, const std::string& hash) {
  auto query = db.prepare("SELECT link FROM link_tokens WHERE token_sha256 = ?1");
  if (!query) return tl::unexpected(query.error());
  auto row = query->bind(1, hash).step();
  if (!row) return tl::unexpected(row.error());
  return *row ? std::optional(query->integer(0)) : std::nullopt;
}

Sql<std::int64_t> start_link(Database& db, const std::string& hash) {
  auto insert = db.prepare("INSERT INTO links DEFAULT VALUES RETURNING id");
  if (!insert) return tl::unexpected(insert.error());
  auto row = insert->step();
  if (!row) return tl::unexpected(row.error());
  // The id has to be read while the statement is on its row; run then steps past it to the end.
  const std::int64_t id = insert->integer(0);
  if (auto finished = insert->run(); !finished) return tl::unexpected(finished.error());
  auto token = db.prepare("INSERT INTO link_tokens (token_sha256, link) VALUES (?1, ?2)");
  if (!token) return tl::unexpected(token.error());
  if (auto added = token->bind(1, hash).bind(2, id).run(); !added) return tl::unexpected(added.error());
  return id;
}

// The token's link, started when the token is new.
Sql<std::int64_t> link_or_start(Database& db, const std::string& hash) {
  auto link = link_of(db, hash);
  if (!link) return tl::unexpected(link.error());
  return *link ? Sql<std::int64_t>(**link) : start_link(db, hash);
}

Sql<Link> read_link(Database& db, std::int64_t id) {
  auto query = db.prepare("SELECT browser, items, recent FROM links WHERE id = ?1");
  if (!query) return tl::unexpected(query.error());
  auto row = query->bind(1, id).step();
  if (!row) return tl::unexpected(row.error());
  // The foreign key should rule this out, so a missing row is reported as an error and not as an
  // unknown token.
  if (!*row) return tl::unexpected(std::string("a token names a link that is not there"));
  auto items = parsed(query->text(1));
  auto recent = parsed(query->text(2));
  if (!items) return tl::unexpected(items.error());
  if (!recent) return tl::unexpected(recent.error());
  return Link{id, query->integer(0) != 0, std::move(*items), std::move(*recent)};
}

// Overwrites the whole row, so the link must have been read in the same transaction or a change
// made in between would be lost. The parameter numbers follow the bind calls, not their order in
// the SQL: ?1 is the id at the end.
Sql<> write_link(Database& db, const Link& link) {
  auto update = db.prepare("UPDATE links SET browser = ?2, items = ?3, recent = ?4 WHERE id = ?1");
  if (!update) return tl::unexpected(update.error());
  return update->bind(1, link.id)
      .bind(2, std::int64_t{link.browser})
      .bind(3, dumped(link.items))
      .bind(4, dumped(link.recent))
      .run();
}

Sql<> run(Database& db, const char* sql, std::initializer_list<std::int64_t> values) {
  auto statement = db.prepare(sql);
  if (!statement) return tl::unexpected(statement.error());
  int index = 0;
  // The first value goes to ?1, the second to ?2. A number used twice in the SQL, as in the orphan
  // query of unlink_in, takes one value.
  for (const std::int64_t value : values) statement->bind(++index, value);
  return statement->run();
}

// An item that is no object, or has no text under "path", gives an empty path instead of an error.
std::string path_of(const ojson& item) {
  const auto path = item.is_object() ? item.find("path") : item.end();
  return path != item.end() && path->is_string() ? path->get<std::string>() : std::string();
}

// A missing or non-numeric time counts as 0, which puts the title behind those with a positive
// time.
std::int64_t time_of(const ojson& item) {
  const auto at = item.is_object() ? item.find("at") : item.end();
  return at != item.end() && at->is_number() ? at->get<std::int64_t>() : 0;
}

// Cuts from the end, so the list must already be newest first: of 23 titles the last 3 go.
void keep_latest(ojson& recent) {
  if (recent.size() > kRecentKept) recent.erase(recent.begin() + kRecentKept, recent.end());
}

// The second link folded into the first: its items that the first lacks (by page path), its
// recent titles among the first's, newest first.
void fold(Link& mine, const Link& theirs) {
  mine.browser = mine.browser || theirs.browser;
  std::set<std::string> paths;
  for (const auto& item : mine.items) paths.insert(path_of(item));
  // insert answers false for a path already seen. With a and b in the first link and b and c in
  // the second, the result is a, b, c, and the first link's version of b stays. Items without a
  // path all share the empty one, so at most one of them is added.
  for (const auto& item : theirs.items)
    if (paths.insert(path_of(item)).second) mine.items.push_back(item);
  for (const auto& item : theirs.recent) mine.recent.push_back(item);
  // The sort is stable, so at equal times the first link's titles stay ahead. Two full lists make
  // 40 titles, of which the newest 20 remain.
  std::stable_sort(mine.recent.begin(), mine.recent.end(),
                   [](const ojson& a, const ojson& b) { return time_of(a) > time_of(b); });
  keep_latest(mine.recent);
}

Sql<LinkOutcome> sync_in(Database& db, const std::string& hash, const nlohmann::json& items, ojson& answer) {
  // This check must come before link_or_start: unlinking removed the token's row, so the token
  // would look new and get a fresh link.
  auto dead = is_dead(db, hash);
  if (!dead) return tl::unexpected(dead.error());
  if (*dead) return LinkOutcome::dead;
  auto id = link_or_start(db, hash);
  if (!id) return tl::unexpected(id.error());
  // The new items replace the stored ones completely, while the browser flag and recent titles are
  // returned unchanged. The items should be an array, since read_link refuses anything else later.
  auto update = db.prepare("UPDATE links SET items = ?2 WHERE id = ?1 RETURNING browser, recent");
  if (!update) return tl::unexpected(update.error());
  auto row = update->bind(1, *id).bind(2, dumped(items)).step();
  if (!row) return tl::unexpected(row.error());
  if (!*row) return tl::unexpected(std::string("a token names a link that is not there"));
  auto recent = parsed(update->text(1));
  if (!recent) return tl::unexpected(recent.error());
  const bool browser = update->integer(0) != 0;
  if (auto finished = update->run(); !finished) return tl::unexpected(finished.error());
  // Filled before transact commits, so the caller may rely on it only when the outcome is ok.
  answer = {{"browser", browser}, {"items", items.size()}, {"recent", std::move(*recent)}};
  return LinkOutcome::ok;
}

// Keeps the first token's link and deletes the other. A dead token needs no check of its own:
// unlink_in removed its row, so link_of finds nothing and the merge is refused.
Sql<LinkOutcome> merge_in(Database& db, const std::string& hash, const std::string& added_hash) {
  auto mine_id = link_of(db, hash);
  if (!mine_id) return tl::unexpected(mine_id.error());
  auto theirs_id = link_of(db, added_hash);
  if (!theirs_id) return tl::unexpected(theirs_id.error());
  if (!*mine_id || !*theirs_id) return LinkOutcome::refused;  // unknown or unlinked
  // Tokens that already share a link must stop here, as the delete at the end would otherwise
  // remove that shared link and, by the cascade, its tokens.
  if (**mine_id == **theirs_id) return LinkOutcome::ok;
  auto mine = read_link(db, **mine_id);
  if (!mine) return tl::unexpected(mine.error());
  auto theirs = read_link(db, **theirs_id);
  if (!theirs) return tl::unexpected(theirs.error());
  fold(*mine, *theirs);
  if (auto written = write_link(db, *mine); !written) return tl::unexpected(written.error());
  // The tokens move before the old link is deleted; in the other order the cascade would delete
  // them with it.
  if (auto moved = run(db, "UPDATE link_tokens SET link = ?1 WHERE link = ?2", {mine->id, theirs->id}); !moved)
    return tl::unexpected(moved.error());
  if (auto gone = run(db, "DELETE FROM links WHERE id = ?1", {theirs->id}); !gone) return tl::unexpected(gone.error());
  return LinkOutcome::ok;
}

Sql<LinkOutcome> unlink_in(Database& db, const std::string& hash) {
  // The link is looked up first because the token's row, the only way from token to link, is
  // deleted next.
  auto link = link_of(db, hash);
  if (!link) return tl::unexpected(link.error());
  auto forget = db.prepare("DELETE FROM link_tokens WHERE token_sha256 = ?1");
  if (!forget) return tl::unexpected(forget.error());
  if (auto done = forget->bind(1, hash).run(); !done) return tl::unexpected(done.error());
  // A token that never had a link is buried too, and OR IGNORE lets the same token be unlinked
  // twice.
  auto bury = db.prepare("INSERT OR IGNORE INTO dead_tokens (token_sha256) VALUES (?1)");
  if (!bury) return tl::unexpected(bury.error());
  if (auto done = bury->bind(1, hash).run(); !done) return tl::unexpected(done.error());
  // A link that no token reaches any more is nobody's: its items go with it.
  const char* orphan = "DELETE FROM links WHERE id = ?1 AND NOT EXISTS (SELECT 1 FROM link_tokens WHERE link = ?1)";
  if (*link)
    if (auto done = run(db, orphan, {**link}); !done) return tl::unexpected(done.error());
  return LinkOutcome::ok;
}

Sql<LinkOutcome> connect_in(Database& db, const std::string& hash) {
  auto dead = is_dead(db, hash);
  if (!dead) return tl::unexpected(dead.error());
  if (*dead) return LinkOutcome::dead;
  // A token seen for the first time gets an empty link here, so a browser may connect before
  // anything was synced.
  auto id = link_or_start(db, hash);
  if (!id) return tl::unexpected(id.error());
  if (auto done = run(db, "UPDATE links SET browser = 1 WHERE id = ?1", {*id}); !done) return tl::unexpected(done.error());
  return LinkOutcome::ok;
}

Sql<LinkOutcome> add_recent_in(Database& db, const std::string& hash, ojson item) {
  auto dead = is_dead(db, hash);
  if (!dead) return tl::unexpected(dead.error());
  if (*dead) return LinkOutcome::dead;
  auto id = link_of(db, hash);
  if (!id) return tl::unexpected(id.error());
  // Unlike sync_in and connect_in, an unknown token does not start a link.
  if (!*id) return LinkOutcome::unknown;
  auto link = read_link(db, **id);
  if (!link) return tl::unexpected(link.error());
  // The title goes to the front whatever its own time says, and the same title may appear twice.
  // When 20 are stored, the new one makes 21 and the oldest place is dropped.
  link->recent.insert(link->recent.begin(), std::move(item));
  keep_latest(link->recent);
  if (auto written = write_link(db, *link); !written) return tl::unexpected(written.error());
  return LinkOutcome::ok;
}

}  // namespace

tl::expected<std::unique_ptr<SqliteLinks>, std::string> SqliteLinks::open(const std::filesystem::path& path,
                                                                           std::chrono::milliseconds busy_wait) {
  auto db = Database::open(path, kSchema, kSchemaVersion, busy_wait);
  if (!db) return tl::unexpected(db.error());
  return std::unique_ptr<SqliteLinks>(new SqliteLinks(std::move(*db)));
}

// Every operation is one write transaction; only a success is committed.
template <typename Work>
LinkOutcome SqliteLinks::transact(std::string_view what, Work work) {
  // The connection is opened without SQLite's own mutex, so this lock keeps threads apart. It is
  // declared before the transaction, so a rollback in the transaction's destructor still runs
  // under it.
  std::lock_guard lock(mutex_);
  auto transaction = sqlite::Transaction::begin(*db_);
  Sql<LinkOutcome> outcome = tl::unexpected(transaction ? std::string() : transaction.error());
  if (transaction) outcome = work(*db_);
  // The outcomes dead, refused and unknown are returned before the work has written anything, so
  // rolling them back loses nothing.
  if (outcome && *outcome == LinkOutcome::ok) {
    // A failed commit replaces the ok, so the caller never hears of a success that was not stored.
    if (auto committed = transaction->commit(); !committed) outcome = tl::unexpected(committed.error());
  }
  if (outcome) return *outcome;
  spdlog::error("links: cannot {}: {}", what, outcome.error());
  return LinkOutcome::failed;
}

LinkOutcome SqliteLinks::sync(const std::string& token, const nlohmann::json& items, ojson& answer) {
  return transact("store a link", [&](Database& db) { return sync_in(db, sha256_hex(token), items, answer); });
}

LinkOutcome SqliteLinks::merge(const std::string& token, const std::string& added) {
  // The order matters: the first token's link survives with its id, and the added token's link is
  // folded into it.
  return transact("merge links", [&](Database& db) { return merge_in(db, sha256_hex(token), sha256_hex(added)); });
}

LinkOutcome SqliteLinks::unlink(const std::string& token) {
  return transact("unlink", [&](Database& db) { return unlink_in(db, sha256_hex(token)); });
}

LinkOutcome SqliteLinks::connect_browser(const std::string& token) {
  return transact("connect a browser", [&](Database& db) { return connect_in(db, sha256_hex(token)); });
}

LinkOutcome SqliteLinks::add_recent(const std::string& token, ojson item) {
  return transact("add a recent title",
                  [&](Database& db) { return add_recent_in(db, sha256_hex(token), std::move(item)); });
}

}  // namespace duskreel_service
