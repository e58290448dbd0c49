#pragma once
// The web views' trust in a service whose certificate comes from extra authorities
// (FERROW_CA_FILE, the stand-in service's test authority in development and tests).
#include <string>

#include <webkit2/webkit2.h>

namespace ferrow_core::platform::gtk {

// When FERROW_CA_FILE is set: connects to the service once, checks its certificate against those
// authorities (and its host name), and lets the web views accept exactly that certificate for
// that host. Does nothing otherwise; a failure is logged and leaves the web views' trust as it was.
void trust_service_certificate(WebKitWebContext* context, const std::string& service_base);

}  // namespace ferrow_core::platform::gtk
