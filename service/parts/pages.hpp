#pragma once
// The small HTML pages a browser opens on the service.
#include <string>

namespace duskreel_service {

// A page of the service's look around `body` (markup); the title is escaped.
std::string site_page(const std::string& title, const std::string& body);

std::string home_page();
std::string info_page(const std::string& which);  // "privacy", "terms" or "support"
std::string extension_page(const std::string& src);
std::string link_page(const std::string& token, const std::string& src);
std::string link_refused_page(const std::string& reason);

}  // namespace duskreel_service
