#pragma once
// Desktop notifications.
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace ferrow_core::platform {

struct Notification {
  std::string title;
  std::string body;
  std::optional<std::string> route;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows the notification; on_click runs on the main thread when the user clicks it. Any thread.
  virtual tl::expected<void, std::string> notify(const Notification& notification, std::function<void()> on_click) = 0;
};

}  // namespace ferrow_core::platform
