// Writes a database as the desktop program would have it after following `count` series (the
// stand-in's generated series, ids from `first-id` on, with their episode facts) and finishing the
// introduction, for the Following start-up benchmark.
//   seed-watchlist --db PATH --count N [--first-id ID] [--base URL]
#include <cstdio>
#include <filesystem>

#include <CLI/CLI.hpp>

#include "bench/generated_series.hpp"

int main(int argc, char** argv) {
  CLI::App cli("a database following many generated series");
  std::string path, base = "https://127.0.0.1:9";
  int count = 0, first_id = 100001;
  cli.add_option("--db", path, "the database file to write")->required();
  cli.add_option("--count", count, "series followed")->required();
  cli.add_option("--first-id", first_id, "the first generated series' id");
  cli.add_option("--base", base, "the service base the poster addresses point to");
  CLI11_PARSE(cli, argc, argv);

  std::filesystem::remove(path);
  auto db = duskreel_lib::open_database(path);
  if (!db) {
    std::fprintf(stderr, "seed-watchlist: %s\n", db.error().text.c_str());
    return 1;
  }
  if (auto done = (*db)->set_setting("onboarded", "1"); !done) {
    std::fprintf(stderr, "seed-watchlist: %s\n", done.error().c_str());
    return 1;
  }
  const auto followed = bench::follow_generated(**db, count, first_id, base);
  if (followed != count) {
    std::fprintf(stderr, "seed-watchlist: %lld rows instead of %d\n", static_cast<long long>(followed), count);
    return 1;
  }
  return 0;
}
