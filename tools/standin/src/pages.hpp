#pragma once

#include <string>
#include <vector>

#include "catalogue.hpp"

namespace standin {

// Small HTML pages a browser opens on the service, and generated images.
std::string home_page();
std::string info_page(const std::string &which);  // "privacy", "terms" or "support"
std::string extension_page(const std::string &src);
std::string link_page(const std::string &token, const std::string &src);
std::string link_refused_page(const std::string &reason);
std::string watch_page(const Title &t, const std::vector<std::string> &stream_names);

std::string poster_svg(const Title &t);
std::string logo_svg(const std::string &slug, const std::string &label);

}  // namespace standin
