// The one reading of web addresses: the service base, its origin and the host the extension names.
#include <gtest/gtest.h>

#include "core/net/url.hpp"

using ferrow_core::Url;

namespace {

TEST(Url, ReadsTheServiceBase) {
  struct Case {
    std::string text, base, origin, without_scheme, host;
    int port;
  };
  // Trailing slashes are dropped, even two of them. A path such as `/api` stays in the base but
  // not in the origin, and a port appears in both only where the text gives one; otherwise
  // port_or_default goes by the scheme, 80 or 443.
  const std::vector<Case> cases = {
      {"https://duskreel.ferrow.app", "https://duskreel.ferrow.app", "https://duskreel.ferrow.app", "duskreel.ferrow.app",
       "duskreel.ferrow.app", 443},
      {"https://127.0.0.1:8443/", "https://127.0.0.1:8443", "https://127.0.0.1:8443", "127.0.0.1:8443", "127.0.0.1", 8443},
      {"http://example.test//", "http://example.test", "http://example.test", "example.test", "example.test", 80},
      {"https://example.test/api/", "https://example.test/api", "https://example.test", "example.test/api", "example.test",
       443},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error();
    EXPECT_EQ(url->base(), c.base) << c.text;
    EXPECT_EQ(url->origin(), c.origin) << c.text;
    EXPECT_EQ(url->without_scheme(), c.without_scheme) << c.text;
    EXPECT_EQ(url->host(), c.host) << c.text;
    EXPECT_EQ(url->port_or_default(), c.port) << c.text;
    EXPECT_EQ(url->join("/extension"), c.base + "/extension") << c.text;
  }
}

TEST(Url, RefusesWhatIsNotAWebAddressWithAHost) {
  // Some rows have a scheme but no host, others the wrong scheme or none, and the last has a space
  // inside the host.
  for (const std::string text : {"", "example.test/api/", "ftp://example.test/", "file:///etc/passwd", "https://",
                                 "mailto:someone@example.test", "https://exa mple.test/"}) {
    const auto url = Url::parse(text);
    ASSERT_FALSE(url) << text;
    // The message must quote the refused text. The empty text is found in any message, so that row
    // tests the refusal alone.
    EXPECT_NE(url.error().find(text), std::string::npos) << url.error();
  }
}

}  // namespace
