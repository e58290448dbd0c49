#pragma once
// Ask answered by a server of the OpenAI chat-completions API (llama.cpp's server, Ollama, vLLM).
#include <functional>
#include <string>

#include "service/parts/contract.hpp"
#include "service/upstream/upstream.hpp"

namespace duskreel_service {

struct OpenAiSettings {
  std::string model;
  // Whether the page's facts (the catalogue's own texts) may be sent to the server.
  bool include_facts = false;
};

class OpenAiAssistant final : public Assistant {
 public:
  OpenAiAssistant(Upstream& server, OpenAiSettings settings);

  Result<void> answer(const Chat& chat, const std::function<bool(const std::string& delta)>& on_delta) override;
  ojson suggestions(const Chat& chat) override;

 private:
  Upstream& server_;
  OpenAiSettings settings_;
};

}  // namespace duskreel_service
