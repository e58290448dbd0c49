#pragma once
// The two custom schemes of the web views: "ferrow" serves the embedded pages, "ipc" carries the
// pages' command calls to the core.
#include <functional>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "core/platform/backend.hpp"

namespace ferrow_core::platform::gtk {

inline constexpr const char* page_scheme = "ferrow";
inline constexpr const char* page_origin = "ferrow://localhost";
inline constexpr const char* ipc_scheme = "ipc";
inline constexpr const char* ipc_origin = "ipc://localhost";

// The address of a page asset, e.g. "index.html" → "ferrow://localhost/index.html".
std::string page_url(const std::string& page);
// Whether a web view shows one of our own pages.
bool is_own_page(const char* uri);

class Schemes {
 public:
  // The label of the window that owns a web view; none for a view that is not ours.
  using LabelOf = std::function<std::optional<std::string>(WebKitWebView*)>;

  Schemes(const BuildConfig& config, LabelOf label_of);
  Schemes(const Schemes&) = delete;
  Schemes& operator=(const Schemes&) = delete;

  // Registers both schemes on the context; before any web view of it loads a page.
  void install(WebKitWebContext* context);

 private:
  void serve_page(WebKitURISchemeRequest* request);
  void serve_ipc(WebKitURISchemeRequest* request);
  std::optional<std::string> caller_label(WebKitURISchemeRequest* request) const;

  const BuildConfig& config_;
  LabelOf label_of_;
  std::string csp_;
};

}  // namespace ferrow_core::platform::gtk
