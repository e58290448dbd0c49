#pragma once
// Events from the native side to every page.
#include <string>

#include <nlohmann/json.hpp>

namespace ferrow_core {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends an event to every page; a failure to send is dropped. Any thread.
  virtual void emit(const std::string& event, const nlohmann::json& payload = nullptr) const = 0;
};

}  // namespace ferrow_core
