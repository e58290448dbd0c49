#pragma once
// One reply as a route builds it, before it is written: so that a wrapper (the stand-in's fault
// switches) can reshape it without knowing which route made it.
#include <functional>
#include <string>

#include <httplib.h>

#include "service/parts/contract.hpp"

namespace duskreel_service {

inline constexpr const char* kJsonType = "application/json; charset=utf-8";
inline constexpr const char* kHtmlType = "text/html; charset=utf-8";
inline constexpr const char* kSvgType = "image/svg+xml";
// Exactly this value: the server library leaves it uncompressed, so events are not held back.
inline constexpr const char* kEventStreamType = "text/event-stream";

// Passes one piece of a streamed reply on to the client; false once the client has gone.
using PieceWriter = std::function<bool(const std::string& piece)>;
// Writes a streamed reply's pieces as they come. False: the stream broke off, and the connection
// closes without the stream's proper end, so that the client cannot take half an answer for all.
using StreamProducer = std::function<bool(const PieceWriter& write)>;

struct Answer {
  int status = 200;
  std::string content_type = kJsonType;
  std::string body;
  // When set, the reply is streamed from it (chunked) and `body` is unused.
  StreamProducer stream;
};

Answer json_answer(const ojson& value, int status = 200);
Answer error_answer(int status, const std::string& message);
Answer failure_answer(const Failure& failure);
// The value, or the failure's status with {"error": message}.
Answer result_answer(const Result<ojson>& result);
Answer typed_answer(std::string body, const char* content_type, int status = 200);
Answer stream_answer(const char* content_type, StreamProducer producer);

// Puts the answer on the response: whole, or streamed with headers that keep caches and proxies
// from holding the pieces back.
void write_answer(const Answer& answer, httplib::Response& res);

}  // namespace duskreel_service
