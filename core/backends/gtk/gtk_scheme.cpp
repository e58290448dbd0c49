#include "core/backends/gtk/gtk_scheme.hpp"

#include <memory>
#include <utility>
#include <vector>

#include <libsoup/soup.h>

#include "core/base/context.hpp"
#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/bridge/assets.hpp"
#include "core/backends/gtk/gobject_ptr.hpp"
#include "core/backends/gtk/gtk_main.hpp"

namespace ferrow_core::platform::gtk {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr gsize max_body = 16 * 1024 * 1024;

SoupMessageHeaders* make_headers(const Headers& headers) {
  SoupMessageHeaders* made = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(made, name.c_str(), value.c_str());
  return made;
}

// Finishes a scheme request with a complete answer; takes the headers. Main thread only.
void respond(WebKitURISchemeRequest* request, guint status, const std::string& body, const char* content_type,
             SoupMessageHeaders* headers) {
  g_autoptr(GBytes) bytes = g_bytes_new(body.data(), body.size());
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A header set that is the same on every answer, built once. WebKit only reads the headers it is
// given, so every answer gets a reference to the same set.
class FixedHeaders {
 public:
  explicit FixedHeaders(const Headers& headers) : headers_(make_headers(headers)) {}
  FixedHeaders(const FixedHeaders&) = delete;
  FixedHeaders& operator=(const FixedHeaders&) = delete;
  ~FixedHeaders() { soup_message_headers_unref(headers_); }

  SoupMessageHeaders* share() const { return soup_message_headers_ref(headers_); }

 private:
  SoupMessageHeaders* headers_;
};

// The IPC answers may be read by our own pages only.
Headers cors_headers() {
  return {{"Access-Control-Allow-Origin", page_origin}, {"Vary", "Origin"}, {"Cache-Control", "no-store"}};
}

const FixedHeaders& answer_headers() {
  static const FixedHeaders headers(cors_headers());
  return headers;
}

const FixedHeaders& preflight_headers() {
  static const FixedHeaders headers([] {
    auto all = cors_headers();
    all.emplace_back("Access-Control-Allow-Methods", "POST");
    all.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    all.emplace_back("Access-Control-Max-Age", "600");
    return all;
  }());
  return headers;
}

// Refusals and missing assets.
const FixedHeaders& no_store_headers() {
  static const FixedHeaders headers(Headers{{"Cache-Control", "no-store"}});
  return headers;
}

void respond_json(WebKitURISchemeRequest* request, guint status, const std::string& json) {
  respond(request, status, json, "application/json", answer_headers().share());
}

// Refused calls carry no CORS grant, so the calling page learns nothing from the answer.
void refuse(WebKitURISchemeRequest* request) {
  respond(request, 403, "", "text/plain", no_store_headers().share());
}

std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  auto stream = adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return std::string();
  std::string body;
  char buffer[16384];
  for (;;) {
    gsize read = 0;
    if (!g_input_stream_read_all(stream.get(), buffer, sizeof buffer, &read, nullptr, nullptr)) return std::nullopt;
    body.append(buffer, read);
    if (body.size() > max_body) return std::nullopt;
    if (read < sizeof buffer) break;
  }
  return body;
}

bool valid_command(const std::string& name) {
  if (name.empty()) return false;
  for (const unsigned char c : name) {
    if (!g_ascii_isalnum(c) && c != '_' && c != '-' && c != '/') return false;
  }
  return true;
}

// One call waiting for its answer. The WebKit request is touched on the main thread only, and the
// call is answered exactly once, even when the command never replies.
class PendingCall {
 public:
  explicit PendingCall(WebKitURISchemeRequest* request) : request_(retain(request)) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  // The last reference may go on any thread; the request is answered and dropped on the main one.
  ~PendingCall() {
    if (!request_) return;
    post_to_main([request = std::shared_ptr<WebKitURISchemeRequest>(request_.release(), GObjectUnref())] {
      respond_json(request.get(), 500, "\"the command ended without an answer\"");
    });
  }

  // Main thread.
  void finish(bool ok, const std::string& json) {
    if (!request_) return;
    respond_json(request_.get(), ok ? 200 : 400, json);
    request_.reset();
  }

 private:
  GObjectPtr<WebKitURISchemeRequest> request_;
};

}  // namespace

std::string page_url(const std::string& page) { return std::string(page_origin) + "/" + page; }

bool is_own_page(const char* uri) { return uri && g_str_has_prefix(uri, "ferrow://localhost/"); }

Schemes::Schemes(const BuildConfig& config, LabelOf label_of)
    : config_(config), label_of_(std::move(label_of)),
      csp_(content_security_policy(*config.context, ipc_origin, config.service_base)) {}

void Schemes::install(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(
      context, page_scheme,
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Schemes*>(self)->serve_page(request); }, this,
      nullptr);
  webkit_web_context_register_uri_scheme(
      context, ipc_scheme,
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Schemes*>(self)->serve_ipc(request); }, this,
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme);
}

void Schemes::serve_page(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<LoadedAsset> asset;
  if (is_own_page(uri) && path) asset = load_asset(config_.context->assets, path);
  log::get("ferrow_core::shell")->debug("page asset {} {}", path ? path : "", asset ? 200 : 404);
  if (!asset) {
    respond(request, 404, "", "text/plain", no_store_headers().share());
    return;
  }
  // WebKit takes the bare MIME type; the full type with its charset goes into the headers.
  const auto mime = asset->mime.substr(0, asset->mime.find(';'));
  respond(request, 200, asset->bytes, mime.c_str(),
          make_headers({{"Content-Type", asset->mime},
                        {"Content-Security-Policy", csp_},
                        {"Cache-Control", "no-store"},
                        {"X-Content-Type-Options", "nosniff"}}));
}

// A call is ours when it comes from one of our web views, that view shows one of our pages, and the
// browser names our pages' origin as the caller (a frame of another origin inside our page does not).
std::optional<std::string> Schemes::caller_label(WebKitURISchemeRequest* request) const {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (!view) return std::nullopt;
  auto label = label_of_(view);
  if (!label || !is_own_page(webkit_web_view_get_uri(view))) return std::nullopt;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (!origin || g_strcmp0(origin, page_origin) != 0) return std::nullopt;
  return label;
}

void Schemes::serve_ipc(WebKitURISchemeRequest* request) {
  auto logger = log::get("ferrow_core::shell");
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const auto label = caller_label(request);
  if (!label || !g_str_has_prefix(uri.c_str(), "ipc://localhost/")) {
    logger->warn("refused a command call to {}", uri);
    refuse(request);
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (g_strcmp0(method, "OPTIONS") == 0) {
    respond(request, 204, "", "text/plain", preflight_headers().share());
    return;
  }
  const std::string command = uri.substr(std::string_view("ipc://localhost/").size());
  if (g_strcmp0(method, "POST") != 0 || !valid_command(command)) {
    respond_json(request, 400, "\"commands are called with POST ipc://localhost/<command>\"");
    return;
  }
  auto body = read_body(request);
  if (!body) {
    respond_json(request, 400, "\"the arguments could not be read\"");
    return;
  }
  logger->debug("ipc {} {}", *label, command);
  auto call = std::make_shared<PendingCall>(request);
  config_.on_invoke(*label, command, *body, [call, logger, label = *label, command](bool ok, std::string json) {
    if (!ok) logger->debug("ipc {} {} failed: {}", label, command, without_secrets(json));
    run_on_main([call, ok, json = std::move(json)] { call->finish(ok, json); });
  });
}

}  // namespace ferrow_core::platform::gtk
