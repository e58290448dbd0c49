#pragma once
// A producer of pieces (an assistant's answer) run on a thread of its own and read piece by
// piece: a route can wait for the first piece, answer the producer's early failure as its status,
// and pass the rest on as it comes.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "service/parts/contract.hpp"

namespace duskreel_service {

class PieceFeed {
 public:
  // Hands one piece over; false once the reader has gone (the producer should then stop).
  using Emit = std::function<bool(const std::string& piece)>;
  using Producer = std::function<Result<void>(const Emit& emit)>;

  explicit PieceFeed(Producer producer);
  // Stops reading and waits for the producer to return.
  ~PieceFeed();
  PieceFeed(const PieceFeed&) = delete;
  PieceFeed& operator=(const PieceFeed&) = delete;

  // The next piece, waiting for it; nullopt once the producer has returned and every piece it
  // gave has been read.
  std::optional<std::string> next();
  // What the producer returned; meaningful once next() has answered nullopt.
  Result<void> outcome() const;

 private:
  struct Channel;
  std::shared_ptr<Channel> channel_;
  std::thread thread_;
};

}  // namespace duskreel_service
