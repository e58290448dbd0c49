#pragma once
// The follow-up suggestions read from a model's answer: whatever it wrote, the page gets
// {"searches": [...], "replies": [...]} with a few short texts in each.
#include <cstddef>

#include <nlohmann/json.hpp>

#include "service/parts/contract.hpp"

namespace duskreel_service {

inline constexpr std::size_t kMaxSuggestions = 4;
inline constexpr std::size_t kMaxSuggestionChars = 80;

// From a chat completion (choices[0].message.content holding the JSON, bare or in a ``` fence).
// Anything unreadable gives empty lists; items that are not short non-empty strings are left out.
ojson read_suggestions(const nlohmann::json& completion);

ojson no_suggestions();

}  // namespace duskreel_service
