#pragma once
// The web views' trust in a service whose certificate comes from extra authorities
// (FERROW_CA_FILE, the stand-in service's test authority in development and tests).
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <webkit2/webkit2.h>

#include "core/backends/gtk/gobject_ptr.hpp"

namespace ferrow_core::platform::gtk {

class ServiceTrust {
 public:
  ServiceTrust();
  ~ServiceTrust();
  ServiceTrust(const ServiceTrust&) = delete;
  ServiceTrust& operator=(const ServiceTrust&) = delete;

  // When FERROW_CA_FILE is set and the service is an https address: connects to the service once
  // on a thread of its own, checks its certificate against those authorities (and its host name),
  // then, on the main thread, lets the attached web context's views accept exactly that certificate
  // for that host. A failure is logged and leaves the web views' trust as it was. on_settled runs on
  // the main thread once the outcome is known: at once when there is nothing to check. Starts before
  // GTK does, so the check is over by the time the first window wants its page.
  void start(const std::string& service_base, const std::filesystem::path& ca_file, std::function<void()> on_settled);
  // The web context the outcome is for; attached before the main loop runs.
  void attach(WebKitWebContext* context) { context_ = retain(context); }

 private:
  GObjectPtr<GCancellable> cancel_;
  GObjectPtr<WebKitWebContext> context_;
  std::thread thread_;
};

}  // namespace ferrow_core::platform::gtk
