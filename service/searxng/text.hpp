#pragma once
// Texts between the service and a SearXNG instance: queries into its addresses, hosts out of its
// links, and the HTML escapes of its autocompleter undone.
#include <string>
#include <string_view>

namespace duskreel_service::searxng {

// A query parameter's value: every byte but letters, digits and "-._~" as %XX, so that the text
// can never start another parameter or change the path.
std::string percent_encode(std::string_view text);

// The host of an absolute link ("https://www.example.org:8080/a" → "www.example.org"), or "".
std::string_view url_host(std::string_view url);

// &amp; &lt; &gt; &quot; &apos; &#39; &#x27; read back as their characters, in one pass (so
// "&amp;lt;" becomes "&lt;"); any other "&" stays as it is.
std::string unescape_html(std::string_view text);

std::string_view trim(std::string_view text);

}  // namespace duskreel_service::searxng
