#pragma once
// What the chat-completions server is told: the answering rules, the title asked about and the
// conversation (only the user's and the assistant's turns).
#include <nlohmann/json.hpp>

#include "service/parts/contract.hpp"

namespace duskreel_service {

// Without include_facts the server learns the title, its kind and year, and the conversation only
// (a catalogue's terms may exclude its texts from AI use).
nlohmann::json answer_messages(const Chat& chat, bool include_facts);

// The same, then the ask for {"searches": [...], "replies": [...]} as JSON.
nlohmann::json suggestion_messages(const Chat& chat, bool include_facts);

}  // namespace duskreel_service
