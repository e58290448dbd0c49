/*
 * Builds a fixed-form answer about one title and hands it to a callback in pieces with a sleep
 * between them. The text runs from split_facts through canned_reply to reply_pieces, and answer
 * delivers it on the calling thread, which blocks during the pauses. suggestions needs only the
 * title.
 */
#include "service/parts/demo_assistant.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "service/parts/text.hpp"

namespace duskreel_service {

namespace {

constexpr std::size_t kPieceTarget = 24;  // bytes per piece, roughly
constexpr std::size_t kFactsShown = 4;

std::vector<std::string> split_facts(const std::string& facts) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < facts.size()) {
    auto end = facts.find("; ", start);
    if (end == std::string::npos) end = facts.size();
    auto part = trim(facts.substr(start, end - start));
    if (!part.empty()) parts.push_back(part);
    // With no separator left, end is the size, so start passes it and the loop stops.
    start = end + 2;
  }
  return parts;
}

std::string canned_reply(const Chat& chat) {
  // Searching backwards finds the latest user message.
  auto question = std::find_if(chat.messages.rbegin(), chat.messages.rend(),
                               [](const ChatMessage& m) { return m.role == "user"; });
  const std::string asked = question == chat.messages.rend() ? std::string() : trim(question->content);
  const std::string title = chat.title.empty() ? std::string("this title") : chat.title;
  std::string reply = fmt::format("Here is the short take on **{}**.\n\n", title);
  const auto facts = split_facts(chat.facts);
  if (facts.empty()) {
    reply += "- Little is known about it yet.";
  } else {
    for (std::size_t i = 0; i < facts.size() && i < kFactsShown; ++i) reply += (i ? "\n- " : "- ") + facts[i];
  }
  reply += fmt::format("\n\nYou asked: *{}*\nIf the facts above sound like your kind of evening, it is worth a try.",
                       asked.empty() ? "nothing yet" : asked);
  return reply;
}

std::vector<std::string> reply_pieces(const std::string& reply) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < reply.size()) {
    // Break after a space past the target size, so multi-byte characters stay whole.
    auto end = reply.find(' ', std::min(start + kPieceTarget, reply.size()));
    // The search begins 24 bytes in, so a piece has at least 25 bytes unless it is the last. The
    // space stays with its piece, so the pieces joined give the reply unchanged.
    end = end == std::string::npos ? reply.size() : end + 1;
    pieces.push_back(reply.substr(start, end - start));
    start = end;
  }
  return pieces;
}

}  // namespace

Result<void> DemoAssistant::answer(const Chat& chat, const std::function<bool(const std::string&)>& on_delta) {
  const auto pieces = reply_pieces(canned_reply(chat));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The first piece goes out without a pause. A false from on_delta stops the rest and still
    // counts as success.
    if (i > 0) std::this_thread::sleep_for(gap_);
    if (!on_delta(pieces[i])) break;
  }
  return {};
}

ojson DemoAssistant::suggestions(const Chat& chat) {
  const std::string& t = chat.title;
  return {{"searches", {t + " reviews", t + " cast", "where to stream " + t}},
          {"replies", {"Is it good for a family night?", "How long is it?", "What should I watch after it?"}}};
}

}  // namespace duskreel_service
