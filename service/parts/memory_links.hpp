#pragma once
// Links kept in memory, for the stand-in and the demo: merged tokens share one record, the way the
// extension's token keeps working after the application adopted it into its own link.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "service/parts/contract.hpp"

namespace duskreel_service {

class MemoryLinks final : public Links {
 public:
  LinkOutcome sync(const std::string& token, const nlohmann::json& items, ojson& answer) override;
  LinkOutcome merge(const std::string& token, const std::string& added) override;
  // Forgets the link; the token may start a new one.
  LinkOutcome unlink(const std::string& token) override;
  LinkOutcome connect_browser(const std::string& token) override;
  LinkOutcome add_recent(const std::string& token, ojson item) override;
  // Makes the token dead: it answers 410 from then on.
  void kill(const std::string& token);

 private:
  struct Link {
    bool browser = false;
    ojson items = ojson::array();
    ojson recent = ojson::array();
  };
  std::shared_ptr<Link> live(const std::string& token) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Link>> links_;
  std::set<std::string> dead_;
};

}  // namespace duskreel_service
