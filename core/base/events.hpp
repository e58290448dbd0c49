#pragma once
// Events from the native side to every page, and the names of those the core sends.
#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ferrow_core {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends an event to every page; a failure to send is dropped. Any thread.
  virtual void emit(const std::string& event, const nlohmann::json& payload = nullptr) const = 0;
};

// The core's events, named once here: the senders use them and the command table describes them,
// from which the pages' build makes their constants.
namespace event_names {
// A route for the main page to show; the payload is the route.
inline constexpr const char* navigate = "navigate";
// The service went out of reach or came back: {"offline": bool}.
inline constexpr const char* net_state = "net-state";
// Set-up is done: the pages' calls are served from now on.
inline constexpr const char* core_ready = "core-ready";

inline constexpr std::array<std::string_view, 3> all = {navigate, net_state, core_ready};
}  // namespace event_names

}  // namespace ferrow_core
