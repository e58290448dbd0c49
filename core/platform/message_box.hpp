#pragma once
// The start-up failure path: a question to the user when no window could be built.
#include <string>

namespace ferrow_core::platform {

// A question with two answers; the first is the one that goes on.
struct Question {
  std::string caption;
  std::string text;
  std::string accept = "_Yes";  // mnemonics marked with "_"
  std::string decline = "_No";
  std::string unasked;  // what standard error says when nobody can be asked; the text when empty
};

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  // Whether the web-view runtime looks installed.
  virtual bool web_runtime_installed() = 0;
  // True for the first answer; false for the second, or when nobody can be asked.
  virtual bool ask(const Question& question) = 0;
  bool ask_yes_no(const std::string& caption, const std::string& text) {
    Question question;
    question.caption = caption;
    question.text = text;
    return ask(question);
  }
};

}  // namespace ferrow_core::platform
