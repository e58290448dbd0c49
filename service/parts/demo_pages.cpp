/*
 * Turns catalogue titles and provider slugs into HTML pages and SVG images, built afresh on each
 * request. The route patterns capture a type and id, or a slug; the handlers look these up in the
 * catalogue, answer 404 for a missing title, and pass plain values to the string builders. Those
 * builders keep no state, so the same input gives the same bytes. Text from the catalogue is
 * escaped just before it enters markup.
 */
#include "service/parts/demo_pages.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "service/parts/pages.hpp"
#include "service/parts/text.hpp"

namespace duskreel_service {

namespace {

using Req = httplib::Request;

// Compared with utf8_length, so an accented letter counts once however many bytes it takes.
constexpr std::size_t kPosterLine = 14;  // characters of a poster's title line

// A stable colour per text, so each poster and logo looks the same every run.
int hue_of(const std::string& text) {
  // The 32-bit unsigned type matters: the multiplication is meant to wrap modulo 2^32. Reading the
  // text as unsigned char keeps bytes above 127 from being sign-extended before the xor.
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  // Leaves 0 to 359, the range of an hsl() hue in degrees.
  return static_cast<int>(h % 360);
}

// Fills each line greedily and breaks only at spaces, so a word longer than the width gets a line
// to itself, uncut. With width 14, "The Long Winter Night" gives "The Long" (adding "Winter" would
// make 15) and then "Winter Night" (12).
std::vector<std::string> wrap_words(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  // The bound includes text.size() so that the last word is handled: find gives npos there, min
  // turns it into the size, and start then moves one past the end. Empty text makes one pass with
  // an empty word and yields no lines.
  while (start <= text.size()) {
    auto end = std::min(text.find(' ', start), text.size());
    const std::string word = text.substr(start, end - start);
    if (!line.empty() && utf8_length(line) + 1 + utf8_length(word) > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Needs a route whose pattern has the type as group 1 and the id as group 2. The pattern's limit
// of nine digits keeps stoi within int: 999999999 is below 2147483647.
std::optional<Title> title_of(const DemoCatalogue& catalogue, const Req& req) {
  return catalogue.find(req.matches[1], std::stoi(req.matches[2]));
}

Answer watch(const DemoCatalogue& catalogue, const Req& req) {
  const auto t = title_of(catalogue, req);
  if (!t) return error_answer(404, "no such title");
  std::vector<std::string> names;
  // A slug the catalogue has no name for is shown as it is instead of being dropped.
  for (const auto& slug : t->stream) names.push_back(catalogue.provider_name(slug).value_or(slug));
  return typed_answer(watch_page(*t, names), kHtmlType);
}

Answer poster(const DemoCatalogue& catalogue, const Req& req) {
  const auto t = title_of(catalogue, req);
  if (!t || !t->has_poster) return error_answer(404, "no such poster");
  return typed_answer(poster_svg(*t), kSvgType);
}

// Has no 404: any slug the pattern accepts gets a logo, with the slug as label when the catalogue
// does not know it.
Answer logo(const DemoCatalogue& catalogue, const Req& req) {
  const std::string slug = req.matches[1];
  return typed_answer(logo_svg(slug, catalogue.provider_name(slug).value_or(slug)), kSvgType);
}

}  // namespace

std::string watch_page(const Title& t, const std::vector<std::string>& stream_names) {
  std::string items;
  for (const auto& n : stream_names) items += fmt::format("<li>Stream on {}</li>", escape_markup(n));
  for (const auto& n : t.rent) items += fmt::format("<li>Rent on {}</li>", escape_markup(n));
  if (items.empty()) items = "<li>Not available right now.</li>";
  // The title goes in raw because site_page escapes it; escaping it here as well would show
  // entities to the reader. The list is inserted as markup, which is why each name was escaped
  // above.
  return site_page(fmt::format("Where to watch {}", t.title), fmt::format("<ul>{}</ul>", items));
}

std::string poster_svg(const Title& t) {
  // The type is part of the hashed text, so a film and a series of the same name can get different
  // colours.
  const int hue = hue_of(t.type + t.title);
  std::string text;
  int y = 180;
  for (const auto& line : wrap_words(t.title, kPosterLine)) {
    text += fmt::format(
        "<text x=\"150\" y=\"{}\" text-anchor=\"middle\" font-size=\"26\" font-weight=\"700\" "
        "fill=\"#fff\">{}</text>",
        y, escape_markup(line));
    // Baselines step down by 34 for a 26-pixel font: three lines sit at 180, 214 and 248.
    y += 34;
  }
  // The gradient's lower hue is 40 degrees on, wrapped round the circle: 350 becomes 30. The title
  // lines go in as finished markup, and a title without a year shows "TV" or "Film" in its place.
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"450\" viewBox=\"0 0 300 450\">"
      "<defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
      "<stop offset=\"0\" stop-color=\"hsl({0},60%,45%)\"/><stop offset=\"1\" stop-color=\"hsl({1},55%,18%)\"/>"
      "</linearGradient></defs><rect width=\"300\" height=\"450\" fill=\"url(#g)\"/>{2}"
      "<text x=\"150\" y=\"410\" text-anchor=\"middle\" font-size=\"18\" fill=\"#ddd\">{3}</text></svg>",
      hue, (hue + 40) % 360, text, escape_markup(t.year.empty() ? (t.type == "tv" ? "TV" : "Film") : t.year));
}

// The colour comes from the slug, not the label, so renaming a provider keeps its colour. An empty
// label shows a question mark.
std::string logo_svg(const std::string& slug, const std::string& label) {
  const std::string initial = label.empty() ? std::string("?") : label.substr(0, 1);
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">"
      "<rect width=\"64\" height=\"64\" rx=\"14\" fill=\"hsl({},65%,42%)\"/>"
      "<text x=\"32\" y=\"43\" text-anchor=\"middle\" font-size=\"32\" font-weight=\"700\" fill=\"#fff\">{}</text></svg>",
      hue_of(slug), escape_markup(initial));
}

std::vector<PartRoute> demo_catalogue_routes(const DemoCatalogue& catalogue) {
  // The handlers copy this pointer, not the catalogue, so the catalogue must outlive the returned
  // routes.
  const DemoCatalogue* cat = &catalogue;
  return {
      {R"(/watch/(movie|tv)-(\d{1,9}))", [cat](const Req& req) { return watch(*cat, req); }},
      {R"(/img/poster/(movie|tv)-(\d{1,9})\.svg)", [cat](const Req& req) { return poster(*cat, req); }},
      {R"(/img/logo/([a-z0-9-]{1,40})\.svg)", [cat](const Req& req) { return logo(*cat, req); }},
  };
}

}  // namespace duskreel_service
