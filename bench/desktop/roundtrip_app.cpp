// The desktop program as it is (core, product, command table, GTK shell), with one more page: the
// main window shows the round-trip page instead of the product's, which calls a small command
// through the real bridge and logs how long a call takes. BENCH_PAGE=profile.html shows the longer
// page that bench/profile-desktop profiles.
#include <cstdlib>
#include <span>
#include <vector>

#include "core/start/run.hpp"
#include "product/lib.hpp"

namespace bench_pages {
std::span<const ferrow_core::Asset> pages();
}

int main(int argc, char** argv) {
  auto context = duskreel_lib::make_context();
  static std::vector<ferrow_core::Asset> assets(context.assets.begin(), context.assets.end());
  const auto extra = bench_pages::pages();
  assets.insert(assets.end(), extra.begin(), extra.end());
  context.assets = assets;
  for (auto& window : context.windows) {
    const char* page = std::getenv("BENCH_PAGE");
    if (window.label == "main") window.page = page ? page : "roundtrip.html";
  }
  return ferrow_core::run(duskreel_lib::make_app_spec(), std::move(context), duskreel_lib::command_table(), argc, argv);
}
