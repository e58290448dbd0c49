#pragma once
// Opening an address outside the app, with the desktop's default handler for it.
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace ferrow_core::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual tl::expected<void, std::string> open_url(const std::string& url) = 0;
};

// The addresses a page may hand to the default handler: web, mail and phone.
inline bool openable(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (url.starts_with(scheme)) return true;
  }
  return false;
}

}  // namespace ferrow_core::platform
