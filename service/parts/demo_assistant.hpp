#pragma once
// The demo assistant: a canned answer written from the facts the page sends, given piece by piece
// with a pause between pieces, the way a model's answer arrives.
#include <chrono>

#include "service/parts/contract.hpp"

namespace duskreel_service {

class DemoAssistant final : public Assistant {
 public:
  explicit DemoAssistant(std::chrono::milliseconds gap = std::chrono::milliseconds(40)) : gap_(gap) {}

  Result<void> answer(const Chat& chat, const std::function<bool(const std::string& delta)>& on_delta) override;
  ojson suggestions(const Chat& chat) override;

 private:
  std::chrono::milliseconds gap_;
};

}  // namespace duskreel_service
