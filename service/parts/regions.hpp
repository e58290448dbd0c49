#pragma once
// How the application's texts name a where-to-watch region: "streaming in the US on …",
// "not on a US streaming subscription right now". A code the table does not know is named by
// itself.
#include <string>
#include <string_view>

namespace duskreel_service {

struct RegionWords {
  std::string name;       // after "in": "the US", "the UK", "Germany"
  std::string adjective;  // before "streaming subscription": "US", "UK", "German"
};

inline RegionWords region_words(std::string_view code) {
  struct Entry {
    std::string_view code, name, adjective;
  };
  // The regions TMDB's where-to-watch data covers best; the rest read as their code.
  static constexpr Entry table[] = {
      {"US", "the US", "US"},
      {"GB", "the UK", "UK"},
      {"CA", "Canada", "Canadian"},
      {"AU", "Australia", "Australian"},
      {"NZ", "New Zealand", "New Zealand"},
      {"IE", "Ireland", "Irish"},
      {"IN", "India", "Indian"},
      {"ZA", "South Africa", "South African"},
      {"DE", "Germany", "German"},
      {"AT", "Austria", "Austrian"},
      {"CH", "Switzerland", "Swiss"},
      {"FR", "France", "French"},
      {"BE", "Belgium", "Belgian"},
      {"NL", "the Netherlands", "Dutch"},
      {"LU", "Luxembourg", "Luxembourg"},
      {"ES", "Spain", "Spanish"},
      {"PT", "Portugal", "Portuguese"},
      {"IT", "Italy", "Italian"},
      {"DK", "Denmark", "Danish"},
      {"NO", "Norway", "Norwegian"},
      {"SE", "Sweden", "Swedish"},
      {"FI", "Finland", "Finnish"},
      {"IS", "Iceland", "Icelandic"},
      {"PL", "Poland", "Polish"},
      {"CZ", "the Czech Republic", "Czech"},
      {"HU", "Hungary", "Hungarian"},
      {"GR", "Greece", "Greek"},
      {"TR", "Turkey", "Turkish"},
      {"BR", "Brazil", "Brazilian"},
      {"MX", "Mexico", "Mexican"},
      {"AR", "Argentina", "Argentinian"},
      {"CL", "Chile", "Chilean"},
      {"CO", "Colombia", "Colombian"},
      {"JP", "Japan", "Japanese"},
      {"KR", "South Korea", "South Korean"},
      {"SG", "Singapore", "Singaporean"},
      {"PH", "the Philippines", "Philippine"},
  };
  for (const auto& entry : table) {
    if (entry.code == code) return {std::string(entry.name), std::string(entry.adjective)};
  }
  return {std::string(code), std::string(code)};
}

}  // namespace duskreel_service
