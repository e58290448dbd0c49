#pragma once
// The start-up failure path: a question to the user when no window could be built.
#include <string>

namespace ferrow_core::platform {

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  // Whether the web-view runtime looks installed.
  virtual bool web_runtime_installed() = 0;
  // A Yes/No question; false when nobody can be asked.
  virtual bool ask_yes_no(const std::string& caption, const std::string& text) = 0;
};

}  // namespace ferrow_core::platform
