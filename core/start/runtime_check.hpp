#pragma once
// The start-up failure message: the window could not be built.
#include <string>

namespace ferrow_core {

namespace platform {
class MessageBox;
}

// Tells the user that the window could not be started, names the web-view runtime when it is
// missing, and offers its download page.
void startup_failure_message(platform::MessageBox& message_box, const std::string& brand, const std::string& error);
// The message itself, for a runtime that is installed or not.
std::string startup_failure_text(const std::string& brand, const std::string& error, bool runtime_installed);

}  // namespace ferrow_core
