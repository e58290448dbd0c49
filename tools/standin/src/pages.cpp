#include "pages.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "text.hpp"

namespace standin {

namespace {

std::string page(const std::string &title, const std::string &body) {
    return fmt::format(
        "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>{0}</title><style>body{{font-family:system-ui,sans-serif;background:#0d1130;color:#eef;"
        "max-width:680px;margin:48px auto;padding:0 20px;line-height:1.5}}a{{color:#ffb347}}"
        ".btn{{display:inline-block;padding:10px 18px;border-radius:10px;background:#ffb347;color:#0d1130;"
        "text-decoration:none;font-weight:600}}</style></head>\n<body><h1>{0}</h1>\n{1}\n"
        "<p><small><a href=\"/\">Duskreel</a> · <a href=\"/privacy/\">Privacy</a> · "
        "<a href=\"/terms/\">Terms</a> · <a href=\"/support/\">Support</a></small></p></body></html>\n",
        escape_markup(title), body);
}

// A stable colour per text, so each poster and logo looks the same every run.
int hue_of(const std::string &text) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    return static_cast<int>(h % 360);
}

std::vector<std::string> wrap_words(const std::string &text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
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

}  // namespace

std::string home_page() {
    return page("Duskreel",
                "<p>What to watch tonight, where to stream it, and a heads-up when new episodes drop.</p>"
                "<p>This is the development stand-in of the Duskreel service.</p>"
                "<p><a class=\"btn\" href=\"/extension\">Duskreel Search for Chrome</a></p>");
}

std::string info_page(const std::string &which) {
    if (which == "privacy")
        return page("Privacy", "<p>The app sends the names of the titles you save when you connect the browser "
                               "extension, and the questions you ask. Nothing about your browsing.</p>");
    if (which == "terms") return page("Terms", "<p>Use it to find something good to watch. Be kind.</p>");
    return page("Support", "<p>Something broken? Tell us what you did and what you saw.</p>");
}

std::string extension_page(const std::string &src) {
    const std::string note = src == "app" ? "<p>You came here from the Duskreel app.</p>" : std::string();
    return page("Duskreel Search for Chrome",
                "<p>Add <b>Duskreel Search</b> to Chrome and the shows you follow come up first when you type in "
                "the address bar. Results are provided by Microsoft Bing.</p>" +
                    note + "<p>The listing is being reviewed by the Chrome Web Store.</p>");
}

std::string link_page(const std::string &token, const std::string &src) {
    const std::string back = "ferrow-duskreel://link?t=" + token;
    return page("Connected",
                fmt::format("<p>Duskreel Search is now connected to the app ({}).</p>"
                            "<p><a class=\"btn\" id=\"back\" href=\"{}\">Open Duskreel</a></p>",
                            escape_markup(src.empty() ? "app" : src), escape_markup(back)));
}

std::string link_refused_page(const std::string &reason) {
    return page("Cannot connect", fmt::format("<p>{}</p>", escape_markup(reason)));
}

std::string watch_page(const Title &t, const std::vector<std::string> &stream_names) {
    std::string items;
    for (const auto &n : stream_names) items += fmt::format("<li>Stream on {}</li>", escape_markup(n));
    for (const auto &n : t.rent) items += fmt::format("<li>Rent on {}</li>", escape_markup(n));
    if (items.empty()) items = "<li>Not available right now.</li>";
    return page(fmt::format("Where to watch {}", t.title), fmt::format("<ul>{}</ul>", items));
}

std::string poster_svg(const Title &t) {
    const int hue = hue_of(t.type + t.title);
    std::string text;
    int y = 180;
    for (const auto &line : wrap_words(t.title, 14)) {
        text += fmt::format("<text x=\"150\" y=\"{}\" text-anchor=\"middle\" font-size=\"26\" font-weight=\"700\" "
                            "fill=\"#fff\">{}</text>",
                            y, escape_markup(line));
        y += 34;
    }
    return fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"450\" viewBox=\"0 0 300 450\">"
        "<defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
        "<stop offset=\"0\" stop-color=\"hsl({0},60%,45%)\"/><stop offset=\"1\" stop-color=\"hsl({1},55%,18%)\"/>"
        "</linearGradient></defs><rect width=\"300\" height=\"450\" fill=\"url(#g)\"/>{2}"
        "<text x=\"150\" y=\"410\" text-anchor=\"middle\" font-size=\"18\" fill=\"#ddd\">{3}</text></svg>",
        hue, (hue + 40) % 360, text, escape_markup(t.year.empty() ? (t.type == "tv" ? "TV" : "Film") : t.year));
}

std::string logo_svg(const std::string &slug, const std::string &label) {
    const std::string initial = label.empty() ? std::string("?") : label.substr(0, 1);
    return fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">"
        "<rect width=\"64\" height=\"64\" rx=\"14\" fill=\"hsl({},65%,42%)\"/>"
        "<text x=\"32\" y=\"43\" text-anchor=\"middle\" font-size=\"32\" font-weight=\"700\" fill=\"#fff\">{}</text></svg>",
        hue_of(slug), escape_markup(initial));
}

}  // namespace standin
