// The pages' own requests: the extension link, the conversation and its reports.
#include <memory>

#include "service/parts/feed.hpp"
#include "service/parts/requests.hpp"
#include "service/parts/route_set.hpp"

namespace duskreel_service {

namespace {

using Req = httplib::Request;

Answer link_store_failed() { return error_answer(503, "the link store is unavailable"); }

// Runs `then` with the body as a JSON object.
Answer with_body(const Req& req, const std::function<Answer(const nlohmann::json&)>& then) {
  // A body that cannot be read as asked is answered with 400 here, so the handlers start from
  // parsed JSON.
  auto body = json_body(req);
  return body ? then(*body) : error_answer(400, body.error());
}

Answer link_sync(Links& links, const nlohmann::json& body) {
  auto token = token_member(body, "t");
  if (!token) return error_answer(400, token.error());
  // Has to come before body.at("items") below, which throws when the member is absent.
  if (auto ok = check_link_items(body); !ok) return error_answer(400, ok.error());
  ojson answer;
  // The store fills answer through the reference, and it is sent only on ok. An outcome that is
  // neither ok nor dead counts as a store failure, 503.
  switch (links.sync(*token, body.at("items"), answer)) {
    case LinkOutcome::ok: return json_answer(answer);
    case LinkOutcome::dead: return error_answer(410, "link is gone");
    default: return link_store_failed();
  }
}

// The token in "t" survives and is sent back; the one in "add" is merged into it. When both are
// bad, the error for "t" is the one reported.
Answer link_merge(Links& links, const nlohmann::json& body) {
  auto token = token_member(body, "t");
  auto added = token_member(body, "add");
  if (!token) return error_answer(400, token.error());
  if (!added) return error_answer(400, added.error());
  // Only a failing store gives 503; the remaining outcomes, such as a dead or refused token, give
  // 409.
  switch (links.merge(*token, *added)) {
    case LinkOutcome::ok: return json_answer({{"ok", true}, {"t", *token}});
    case LinkOutcome::failed: return link_store_failed();
    default: return error_answer(409, "links cannot be merged");
  }
}

Answer link_unlink(Links& links, const nlohmann::json& body) {
  auto token = token_member(body, "t");
  if (!token) return error_answer(400, token.error());
  // Outcomes other than failed count as success, so unlinking the same token twice answers ok both
  // times.
  if (links.unlink(*token) == LinkOutcome::failed) return link_store_failed();
  return json_answer({{"ok", true}});
}

// One server-sent event: a data line closed by a blank line. The dump is compact and escapes line
// breaks inside strings, so a piece containing a newline cannot split the event. Invalid UTF-8 is
// replaced instead of throwing in the middle of a stream.
std::string event(const ojson& data) {
  return "data: " + data.dump(-1, ' ', false, ojson::error_handler_t::replace) + "\n\n";
}

// The answer streams as it is written: a comment, one event per piece of text, a final event. The
// assistant's failure before its first piece is the answer's status; a later one cuts the stream.
Answer chat(Assistant& assistant, const nlohmann::json& body) {
  auto chat = parse_chat(body, false);
  if (!chat) return error_answer(400, chat.error());
  // Shared because the stream writer below keeps using the feed after this function has returned.
  // The parsed chat moves into the producer for the same reason, while the assistant is held by
  // reference and must outlive the stream.
  auto feed = std::make_shared<PieceFeed>([&assistant, chat = std::move(*chat)](const PieceFeed::Emit& emit) {
    return assistant.answer(chat, emit);
  });
  // Blocks until there is a piece or the producer has returned, while the status can still be
  // chosen. A producer that succeeds without any piece still gets a stream: the comment and the
  // final event.
  auto first = feed->next();
  if (!first && !feed->outcome()) return failure_answer(feed->outcome().error());
  return stream_answer(kEventStreamType, [feed, first](const PieceWriter& write) {
    if (!write(": answer follows\n\n")) return false;
    // Starts with the piece already taken from the feed, which would otherwise be lost. Two pieces
    // give the comment, two delta events and the done event.
    for (auto delta = first; delta; delta = feed->next())
      if (!write(event({{"delta", *delta}}))) return false;
    // The loop ended on nullopt, so the outcome is final. After a failure no done event is
    // written, which is how a client can tell a cut answer from a complete one.
    return feed->outcome() && write(event({{"done", true}}));
  });
}

}  // namespace

// The handlers capture the links and the assistant by reference, so both must outlive the route
// set.
void add_direct_routes(RouteSet& routes, const Parts& parts) {
  Links& links = parts.links;
  Assistant& assistant = parts.assistant;
  const auto post = [&routes](const std::string& path, std::function<Answer(const nlohmann::json&)> then) {
    routes.post(path, [then = std::move(then)](const Req& req) { return with_body(req, then); });
  };

  post("/api/link/sync", [&links](const nlohmann::json& body) { return link_sync(links, body); });
  post("/api/link/merge", [&links](const nlohmann::json& body) { return link_merge(links, body); });
  post("/api/link/unlink", [&links](const nlohmann::json& body) { return link_unlink(links, body); });
  post("/api/chat", [&assistant](const nlohmann::json& body) { return chat(assistant, body); });
  post("/api/chat-suggest", [&assistant](const nlohmann::json& body) {
    auto chat = parse_chat(body, true);
    return chat ? json_answer(assistant.suggestions(*chat)) : error_answer(400, chat.error());
  });
  post("/api/report", [](const nlohmann::json& body) {
    auto ok = check_report(body);
    return ok ? json_answer({{"ok", true}}) : error_answer(400, ok.error());
  });
}

}  // namespace duskreel_service
