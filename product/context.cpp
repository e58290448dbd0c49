/*
 * Builds the description of the app that product/lib.cpp passes to ferrow_core::run: identity, two
 * windows, the page policy, permissions, link scheme and page files. Names and version come from
 * product/identity, so they agree with the other entry points. A single function fills it all in
 * and throws rather than return a context without pages.
 */
#include <stdexcept>

#include "product/identity.hpp"
#include "product/lib.hpp"
#include "product/widget.hpp"

namespace duskreel_lib {

using ferrow_core::Context;
using ferrow_core::WindowDef;

Context make_context() {
  Context context;
  context.product_name = identity::brand;
  context.version = identity::version();
  context.identifier = identity::identifier;

  WindowDef main;
  main.label = "main";
  main.title = "Duskreel";
  main.page = "index.html";
  main.size = {1120, 740};
  main.min_size = ferrow_core::Size{780, 540};
  main.center = true;
  main.background = 0x0D1230;

  WindowDef upnext;
  upnext.label = widget_window;
  upnext.title = "Duskreel \xE2\x80\x94 Up next";
  upnext.page = "upnext.html";
  upnext.size = {340, 250};
  upnext.resizable = false;
  upnext.decorations = false;
  upnext.always_on_top = true;
  upnext.skip_taskbar = true;
  upnext.background = 0x131A44;
  context.windows = {main, upnext};

  // A source missing here is blocked in the pages: inline styles pass but inline scripts do not,
  // and https hosts may supply images only.
  context.csp =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' https: data: blob:; "
      "font-src 'self' data:; connect-src 'self' ipc:";
  // The labels must match those of the windows above; "main" is written out in both places.
  context.capability = {
      "duskreel",
      "Duskreel \xE2\x80\x94 what to watch tonight, where to stream it, and a heads-up when new episodes drop",
      {"main", widget_window},
      {"core:default", "core:window:allow-show", "core:window:allow-hide", "core:window:allow-set-focus",
       "core:window:allow-start-dragging", "opener:allow-open-url", "opener:allow-reveal-item-in-dir",
       "deep-link:allow-get-current", "window-state:allow-save-window-state", "window-state:allow-restore-state",
       "window-state:allow-filename"}};
  context.deep_link_schemes = {std::string(identity::scheme)};
  context.assets = embedded_assets();
  if (context.assets.empty()) throw std::runtime_error("the page assets are missing");
  return context;
}

}  // namespace duskreel_lib
