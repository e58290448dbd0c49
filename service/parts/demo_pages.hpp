#pragma once
// What the demo catalogue serves itself: generated posters and provider logos (SVG) and its
// where-to-watch pages, which its answers point at.
#include <string>
#include <vector>

#include "service/parts/demo_catalogue.hpp"
#include "service/parts/routes.hpp"

namespace duskreel_service {

std::string watch_page(const Title& t, const std::vector<std::string>& stream_names);
std::string poster_svg(const Title& t);
std::string logo_svg(const std::string& slug, const std::string& label);

// /watch/<type>-<id>, /img/poster/<type>-<id>.svg and /img/logo/<slug>.svg.
std::vector<PartRoute> demo_catalogue_routes(const DemoCatalogue& catalogue);

}  // namespace duskreel_service
