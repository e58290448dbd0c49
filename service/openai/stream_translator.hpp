#pragma once
// A chat-completions server's event stream turned into the page's: only the answer's text goes
// on (no roles, reasoning, usage or end markers), and always as JSON that the page can parse.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duskreel_service {

class StreamTranslator {
 public:
  // An event longer than max_event bytes is dropped rather than buffered.
  explicit StreamTranslator(std::size_t max_event = 64 * 1024);

  // Takes the next bytes of the server's answer, split anywhere, and gives the text of each event
  // they complete.
  std::vector<std::string> feed(std::string_view bytes);

  // The message of an error event the server sent instead of (or amid) the answer.
  const std::optional<std::string>& error() const { return error_; }

 private:
  void end_line(std::vector<std::string>& deltas);
  void end_event(std::vector<std::string>& deltas);
  void read_event(const std::string& data, std::vector<std::string>& deltas);

  std::size_t max_event_;
  std::string line_;
  std::string data_;
  bool has_data_ = false;
  bool oversized_ = false;
  bool after_cr_ = false;
  std::optional<std::string> error_;
};

// One event of the page's stream: `data: {"delta":"…"}` and a blank line.
std::string sse_delta_event(const std::string& text);

}  // namespace duskreel_service
