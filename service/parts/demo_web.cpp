/*
 * Composes search results and suggestions from the query text and the catalogue, without asking
 * any search service. Both methods trim the query first; search then keeps two forms of it, the
 * plain one for titles and snippets and the encoded one for links. The answer holds three parts,
 * sponsored, results and related, and the only state is the reference to the catalogue, which must
 * outlive the object.
 */
#include "service/parts/demo_web.hpp"

#include <fmt/format.h>

#include "service/parts/text.hpp"

namespace duskreel_service {

namespace {

constexpr std::size_t kTitleResults = 2;

// Returns an array even though it holds a single offer; the extra level of braces makes that one
// object an element of the array.
ojson sponsored(const std::string& q, const std::string& enc) {
  return ojson::array({{{"title", fmt::format("Watch {} tonight, first month free", q)},
                        {"snippet", "Thousands of films and series. Cancel any time."},
                        {"link", "https://www.example.com/offer?q=" + enc},
                        {"source", "Example Offers"}}});
}

// Three endings are appended and one phrase is put in front: "dark" gives "dark cast", "dark
// ending explained", "dark soundtrack" and "shows like dark".
ojson related(const std::string& q) {
  ojson out = ojson::array();
  for (const char* tail : {" cast", " ending explained", " soundtrack"}) out.push_back(q + tail);
  out.push_back("shows like " + q);
  return out;
}

}  // namespace

// Matching titles come first, then three made-up pages, so results is not empty even when the
// catalogue matches nothing.
Result<ojson> DemoWebResults::search(const std::string& query) {
  const std::string q = trim(query);
  const std::string enc = uri_component(q);
  ojson results = ojson::array();
  for (const Title& t : catalogue_.matching(q, kTitleResults)) {
    ojson r{{"title", fmt::format("{} - where to watch", t.title)},
            {"snippet", t.overview},
            {"link", catalogue_.watch_url(t)},
            {"source", "Duskreel"}};
    // Without a poster the member is left out, not set to null or an empty string.
    if (t.has_poster) r["thumbnail"] = catalogue_.poster_url(t);
    results.push_back(r);
  }
  // This entry has no source member, while the last one has an empty source; whoever reads the
  // results has to cope with both.
  results.push_back({{"title", fmt::format("{} - encyclopedia entry", q)},
                     {"snippet", fmt::format("Everything about {}: cast, production and reception.", q)},
                     {"link", "https://www.example.org/wiki/" + enc}});
  results.push_back({{"title", fmt::format("{} review", q)},
                     {"snippet", "Our critics weigh in, without spoilers."},
                     {"link", "https://reviews.example.net/search?q=" + enc},
                     {"source", "Example Reviews"},
                     {"thumbnail", catalogue_.logo_url("reviews")}});
  results.push_back({{"title", fmt::format("Where to stream {}", q)},
                     {"snippet", "Prices and services compared."},
                     {"link", "https://www.example.com/streaming/" + enc},
                     {"source", ""}});
  return ojson{{"sponsored", sponsored(q, enc)}, {"results", results}, {"related", related(q)}};
}

Result<std::vector<std::string>> DemoWebResults::suggest(const std::string& query) {
  const std::string q = trim(query);
  std::vector<std::string> out;
  // The empty first ending makes the trimmed query itself the first of the seven suggestions.
  for (const char* tail : {"", " trailer", " cast", " where to watch", " review", " ending explained", " soundtrack"})
    out.push_back(q + tail);
  return out;
}

}  // namespace duskreel_service
