#pragma once
// Opening addresses with the desktop's default handler (GAppInfo).
#include "core/platform/opener.hpp"

namespace ferrow_core::platform::gtk {

class GtkOpener final : public Opener {
 public:
  tl::expected<void, std::string> open_url(const std::string& url) override;
};

}  // namespace ferrow_core::platform::gtk
