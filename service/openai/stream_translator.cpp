#include "service/openai/stream_translator.hpp"

#include <nlohmann/json.hpp>

namespace duskreel_service {
namespace {

using nlohmann::json;

const json* member(const json* object, const char* name) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto it = object->find(name);
  return it == object->end() ? nullptr : &*it;
}

// choices[0].delta.content; role-only, reasoning and usage chunks have none.
std::string delta_text(const json& event) {
  const json* choices = member(&event, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty()) return {};
  const json* content = member(member(&choices->front(), "delta"), "content");
  return content != nullptr && content->is_string() ? content->get<std::string>() : std::string();
}

// Servers word it {"error": "…"} or {"error": {"message": "…", …}}.
std::optional<std::string> error_message(const json& event) {
  const json* error = member(&event, "error");
  if (error == nullptr || error->is_null()) return std::nullopt;
  if (error->is_string()) return error->get<std::string>();
  const json* message = member(error, "message");
  if (message != nullptr && message->is_string()) return message->get<std::string>();
  return "the assistant sent an error";
}

}  // namespace

StreamTranslator::StreamTranslator(std::size_t max_event) : max_event_(max_event) {}

std::vector<std::string> StreamTranslator::feed(std::string_view bytes) {
  std::vector<std::string> deltas;
  for (const char c : bytes) {
    // CR LF is one line end, also when a read ends between the two.
    if (after_cr_ && c == '\n') {
      after_cr_ = false;
      continue;
    }
    after_cr_ = c == '\r';
    if (c == '\r' || c == '\n') {
      end_line(deltas);
    } else if (line_.size() + data_.size() < max_event_) {
      line_ += c;
    } else {
      oversized_ = true;  // the line keeps what it has (so it still ends as a line), and no more
    }
  }
  return deltas;
}

void StreamTranslator::end_line(std::vector<std::string>& deltas) {
  if (line_.empty()) return end_event(deltas);
  // Comments (":…") and fields other than data (event, id, retry) carry nothing for the page.
  if (!oversized_ && line_.starts_with("data:")) {
    std::string_view value(line_);
    value.remove_prefix(5);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (has_data_) data_ += '\n';
    data_ += value;
    has_data_ = true;
  }
  line_.clear();
}

void StreamTranslator::end_event(std::vector<std::string>& deltas) {
  if (has_data_ && !oversized_) read_event(data_, deltas);
  data_.clear();
  has_data_ = false;
  oversized_ = false;
}

void StreamTranslator::read_event(const std::string& data, std::vector<std::string>& deltas) {
  if (data == "[DONE]") return;
  const json event = json::parse(data, nullptr, false);
  if (event.is_discarded() || !event.is_object()) return;
  if (auto error = error_message(event)) {
    if (!error_) error_ = std::move(error);
    return;
  }
  if (auto text = delta_text(event); !text.empty()) deltas.push_back(std::move(text));
}

std::string sse_delta_event(const std::string& text) {
  const json payload = {{"delta", text}};
  // Text that is not UTF-8 becomes U+FFFD: the event must stay JSON the page can parse.
  return "data: " + payload.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

}  // namespace duskreel_service
