/*
 * Words the failure for a runtime that is present or absent, asks whether to open the download
 * page, and opens it on a yes. The wording takes the runtime's state as a parameter, so it needs
 * no message box.
 */
#include "core/start/runtime_check.hpp"

#include <fmt/format.h>

#include "core/os/os.hpp"
#include "core/platform/message_box.hpp"

namespace ferrow_core {
namespace {
constexpr const char* runtime_download_page = "https://webkitgtk.org/";
}

std::string startup_failure_text(const std::string& brand, const std::string& error, bool runtime_installed) {
  if (runtime_installed) {
    return fmt::format(
        "{} couldn't start its window ({}).\n\nRepairing or reinstalling WebKitGTK usually fixes this. Open the "
        "download page now?\n{}",
        brand, error, runtime_download_page);
  }
  // The error is not quoted in this case; run logs it before the message appears.
  return fmt::format("{} needs WebKitGTK, which isn't installed on this PC.\n\nOpen the download page now?\n{}", brand,
                     runtime_download_page);
}

void startup_failure_message(platform::MessageBox& message_box, const std::string& brand, const std::string& error) {
  const auto text = startup_failure_text(brand, error, message_box.web_runtime_installed());
  // No window could be built, so neither could the opener: the address goes to the desktop directly.
  if (message_box.ask_yes_no(brand, text)) (void)platform::open_with_default_handler(runtime_download_page);
}

}  // namespace ferrow_core
