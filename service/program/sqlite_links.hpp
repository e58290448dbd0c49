#pragma once
// The links between the application and the browser extension in a SQLite file. A token is a
// bearer secret: the file holds its SHA-256 only. Merged tokens share one link; an unlinked token
// is remembered (as its hash) and answers `dead` for ever.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "service/parts/contract.hpp"
#include "service/program/sqlite.hpp"

namespace duskreel_service {

class SqliteLinks final : public Links {
 public:
  static tl::expected<std::unique_ptr<SqliteLinks>, std::string> open(
      const std::filesystem::path& path, std::chrono::milliseconds busy_wait = std::chrono::seconds(5));

  LinkOutcome sync(const std::string& token, const nlohmann::json& items, ojson& answer) override;
  LinkOutcome merge(const std::string& token, const std::string& added) override;
  LinkOutcome unlink(const std::string& token) override;
  LinkOutcome connect_browser(const std::string& token) override;
  LinkOutcome add_recent(const std::string& token, ojson item) override;

 private:
  explicit SqliteLinks(std::unique_ptr<sqlite::Database> db) : db_(std::move(db)) {}
  template <typename Work>
  LinkOutcome transact(std::string_view what, Work work);

  std::mutex mutex_;  // one connection, one statement at a time
  std::unique_ptr<sqlite::Database> db_;
};

}  // namespace duskreel_service
