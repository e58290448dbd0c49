/*
 * Builds replies as plain values and writes them to the HTTP response in a separate last step. The
 * JSON helpers all end in one function that serialises the value, and the writer takes the
 * streamed path when a producer is set and sends the whole body otherwise.
 */
#include "service/parts/answer.hpp"

#include <utility>

namespace duskreel_service {

Answer json_answer(const ojson& value, int status) {
  Answer a;
  a.status = status;
  // Bytes that are not valid UTF-8 become U+FFFD, where the default handling would throw.
  a.body = value.dump(-1, ' ', false, ojson::error_handler_t::replace);
  return a;
}

Answer error_answer(int status, const std::string& message) {
  return json_answer(ojson{{"error", message}}, status);
}

Answer failure_answer(const Failure& failure) { return error_answer(failure.status, failure.message); }

Answer result_answer(const Result<ojson>& result) {
  return result ? json_answer(*result) : failure_answer(result.error());
}

Answer typed_answer(std::string body, const char* content_type, int status) {
  Answer a;
  a.status = status;
  a.content_type = content_type;
  a.body = std::move(body);
  return a;
}

Answer stream_answer(const char* content_type, StreamProducer producer) {
  Answer a;
  a.content_type = content_type;
  a.stream = std::move(producer);
  return a;
}

namespace {

void write_stream(const Answer& a, httplib::Response& res) {
  res.set_header("Cache-Control", "no-cache");
  res.set_header("X-Accel-Buffering", "no");
  // The producer is copied into the provider, because the library calls the provider after this
  // function has returned and must not depend on the answer still existing.
  res.set_chunked_content_provider(a.content_type, [produce = a.stream](std::size_t, httplib::DataSink& sink) {
    // An empty write would tell the server library that the stream is over.
    const PieceWriter write = [&sink](const std::string& piece) {
      return piece.empty() || sink.write(piece.data(), piece.size());
    };
    if (!produce(write)) return false;
    sink.done();
    return true;
  });
}

}  // namespace

void write_answer(const Answer& answer, httplib::Response& res) {
  res.status = answer.status;
  if (answer.stream)
    write_stream(answer, res);
  else
    res.set_content(answer.body, answer.content_type);
}

}  // namespace duskreel_service
