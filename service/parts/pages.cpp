/*
 * Builds the service's HTML pages as strings, with site_page supplying the frame, styles and
 * footer links for the rest. The page functions choose the text and keep no state; the HTTP status
 * is up to the caller. Escaping is split: site_page escapes the title, and whoever builds a body
 * escapes the values put into it.
 */
#include "service/parts/pages.hpp"

#include <fmt/format.h>

#include "service/parts/text.hpp"

namespace duskreel_service {

// The body is inserted as markup, exactly as given, so a caller must escape any outside text in it
// first. The title is escaped here and used twice, in the head and as the heading. The CSS braces
// are doubled because fmt would read single ones as placeholders; keep that when adding a style
// rule.
std::string site_page(const std::string& title, const std::string& body) {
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

std::string home_page() {
  return site_page("Duskreel",
                   "<p>What to watch tonight, where to stream it, and a heads-up when new episodes drop.</p>"
                   "<p>This is the development stand-in of the Duskreel service.</p>"
                   "<p><a class=\"btn\" href=\"/extension\">Duskreel Search for Chrome</a></p>");
}

std::string info_page(const std::string& which) {
  if (which == "privacy")
    return site_page("Privacy",
                     "<p>The app sends the names of the titles you save when you connect the browser "
                     "extension, and the questions you ask. Nothing about your browsing.</p>");
  if (which == "terms") return site_page("Terms", "<p>Use it to find something good to watch. Be kind.</p>");
  // The fallback as well as the support page: any name other than "privacy" or "terms" ends here.
  return site_page("Support", "<p>Something broken? Tell us what you did and what you saw.</p>");
}

std::string extension_page(const std::string& src) {
  // The value of src is only compared, not printed, so it needs no escaping here; anything but
  // "app" leaves the note out.
  const std::string note = src == "app" ? "<p>You came here from the Duskreel app.</p>" : std::string();
  return site_page("Duskreel Search for Chrome",
                   "<p>Add <b>Duskreel Search</b> to Chrome and the shows you follow come up first when you type in "
                   "the address bar. Results are provided by Microsoft Bing.</p>" +
                       note + "<p>The listing is being reviewed by the Chrome Web Store.</p>");
}

// Expects a token that has passed is_link_token, as link_visit ensures, because the token enters
// the link without URI encoding. An empty src is shown as "app".
std::string link_page(const std::string& token, const std::string& src) {
  // A custom scheme, so the browser hands the link and its token to the application registered for
  // it instead of loading a page.
  const std::string back = "ferrow-duskreel://link?t=" + token;
  return site_page("Connected", fmt::format("<p>Duskreel Search is now connected to the app ({}).</p>"
                                            "<p><a class=\"btn\" id=\"back\" href=\"{}\">Open Duskreel</a></p>",
                                            escape_markup(src.empty() ? "app" : src), escape_markup(back)));
}

// The reason is plain text: it is escaped, so markup in it would show up literally.
std::string link_refused_page(const std::string& reason) {
  return site_page("Cannot connect", fmt::format("<p>{}</p>", escape_markup(reason)));
}

}  // namespace duskreel_service
