/*
 * Turns a failed open of the database into a choice for the user, in a loop that ends with an open
 * handle or an error text. Each failure is logged and put as a question: declining ends the loop,
 * a busy file is tried again as it is, and for another failure the file is renamed first, so that
 * the next open finds nothing at the old path. The wording and the renaming keep no state of their
 * own, so a later round depends only on what is on the disk by then.
 */
#include "core/start/database_start.hpp"

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/base/log.hpp"

namespace ferrow_core {
namespace {

// move_aside walks this list backwards, so the entry for the main file has to stay first here to
// be renamed last.
constexpr const char* companions[] = {"", "-wal", "-shm", "-journal"};

// Makes "disk is full" into "Disk is full." for use between other sentences. Only ASCII a to z is
// raised, by the 32 that separates the cases, so a first byte of a UTF-8 sequence is left alone.
// Empty text stays empty and gets no full stop.
std::string sentence(std::string text) {
  if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') text.front() = static_cast<char>(text.front() - 32);
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

std::string moved_suffix() {
  // UTC to the second, so a move on 7 March 2026 at 19:29:50 gives ".unusable-20260307-192950",
  // and later moves sort after earlier ones.
  return fmt::format(".unusable-{:%Y%m%d-%H%M%S}", fmt::gmtime(std::chrono::system_clock::now()));
}

}  // namespace

platform::Question database_question(const std::string& brand, const std::filesystem::path& file,
                                     const OpenError& error) {
  const auto head = fmt::format("{} can't open its database\n\n{}\n\n{}", brand, file.string(), sentence(error.text));
  platform::Question question;
  question.caption = brand;
  question.decline = "_Quit";
  // The label of the accept button must match what open_database_at_start does on acceptance; it
  // branches on this same kind, so change both together.
  if (error.kind == OpenError::Kind::busy) {
    question.text = head + "\n\nThe file was kept untouched. Close the other program and try again, or quit.";
    question.accept = "_Try again";
    question.unasked = fmt::format("{} can't open its database {}: {} The file was kept untouched; close the other "
                                   "program and start {} again.",
                                   brand, file.string(), sentence(error.text), brand);
  } else {
    question.text = head +
                    "\n\nThe file was kept untouched. You can move it aside (your followed titles and settings stay "
                    "in it) and start with an empty database, or quit.";
    question.accept = "_Move it aside and start fresh";
    question.unasked = fmt::format("{} can't open its database {}: {} The file was kept untouched. To start with an "
                                   "empty database, move it aside (with its -wal file, if there is one) and start {} "
                                   "again.",
                                   brand, file.string(), sentence(error.text), brand);
  }
  return question;
}

tl::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& file, std::string_view suffix) {
  const auto moved = std::filesystem::path(file.string() + std::string(suffix));
  // The main file last: until it moves, the program still finds its data where it was.
  for (auto it = std::rbegin(companions); it != std::rend(companions); ++it) {
    const auto from = std::filesystem::path(file.string() + *it);
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone is still moved. A
    // companion that does not exist is no error.
    if (!std::filesystem::exists(std::filesystem::symlink_status(from, error))) continue;
    // The companion's ending goes after the suffix: "ferrow.sqlite-wal" becomes
    // "ferrow.sqlite.unusable-20260307-192950-wal". SQLite looks for these files by adding to the
    // main file's name, so the moved set can still be opened together.
    std::filesystem::rename(from, moved.string() + *it, error);
    if (error) return tl::unexpected(fmt::format("cannot move {} aside: {}", from.string(), error.message()));
  }
  return moved;
}

tl::expected<std::shared_ptr<Db>, std::string> open_database_at_start(platform::MessageBox& message_box,
                                                                      const std::string& brand,
                                                                      const std::filesystem::path& file,
                                                                      const std::vector<SchemaStep>& schema_list,
                                                                      int schema_version) {
  auto logger = log::get("ferrow_core");
  for (;;) {
    auto db = Db::open(file, schema_list, schema_version);
    if (db) return std::move(*db);
    logger->error("cannot open the database {}: {}", file.string(), db.error().text);
    // The question is built anew in each round, because the kind of failure can change between two
    // attempts, and with it the offer made.
    if (!message_box.ask(database_question(brand, file, db.error())))
      return tl::unexpected(fmt::format("cannot open the database {} (kept untouched): {}", file.string(),
                                        db.error().text));
    // A busy file is in use by another program, so accepting only leads to another attempt and the
    // file is not renamed.
    if (db.error().kind == OpenError::Kind::busy) continue;
    auto moved = move_aside(file, moved_suffix());
    if (!moved) return tl::unexpected(moved.error());
    logger->warn("the database was moved aside to {}; starting with an empty one", moved->string());
  }
}

}  // namespace ferrow_core
