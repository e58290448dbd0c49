#include "product/cli.hpp"

#include <chrono>
#include <ostream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "core/data/db.hpp"
#include "core/platform/os.hpp"
#include "product/backup.hpp"
#include "product/calendar.hpp"
#include "product/identity.hpp"
#include "product/upnext.hpp"

namespace duskreel_lib::cli {
namespace {

constexpr int usage_error = 2;
constexpr const char* database_name = "ferrow.sqlite";

struct Options {
  bool upnext = false;
  bool json = false;
  std::optional<std::size_t> limit;
  std::string export_file;
  std::string import_file;
  bool with_settings = false;
  bool minimized = false;
  std::vector<std::string> links;
};

void describe(CLI::App& app, Options& options) {
  auto* upnext = app.add_flag("--upnext", options.upnext,
                              "Print the followed series with their next episodes, soonest first, and exit");
  app.add_flag("--json", options.json, "With --upnext: print JSON for scripts")->needs(upnext);
  app.add_option("--limit", options.limit, "With --upnext: at most N series")->needs(upnext)->check(CLI::PositiveNumber)->type_name("N");
  auto* exporting = app.add_option("--export", options.export_file,
                                   "Write the watchlist and settings to FILE (JSON) and exit")
                        ->type_name("FILE");
  auto* importing = app.add_option("--import", options.import_file,
                                   "Merge the watchlist in FILE into this one and exit")
                        ->type_name("FILE");
  app.add_flag("--with-settings", options.with_settings, "With --import: take the settings from FILE too")
      ->needs(importing);
  upnext->excludes(exporting)->excludes(importing);
  exporting->excludes(importing);
  app.add_flag("--minimized", options.minimized, "Start without showing the main window");
  app.add_option("links", options.links, "ferrow-duskreel:// links to open in the program")->type_name("LINK");
}

std::filesystem::path data_dir() {
  auto base = ferrow_core::platform::roaming_data_dir();
  return base ? *base / identity::identifier : std::filesystem::path();
}

ferrow_core::LocalTime local_now() {
  return ferrow_core::platform::local_time(std::chrono::system_clock::now());
}

int print_upnext(const Options& options, std::ostream& out, std::ostream& err) {
  auto series = upnext::read_series(data_dir() / database_name);
  if (!series) {
    err << series.error() << '\n';
    return 1;
  }
  const auto now = local_now();
  auto rows = upnext::order(std::move(*series), CivilDate{now.year, now.month, now.day});
  if (options.limit && rows.size() > *options.limit) rows.resize(*options.limit);
  if (options.json)
    out << upnext::to_json(rows, std::string(identity::scheme)).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
        << '\n';
  else out << upnext::table(rows);
  return out ? 0 : 1;
}

int export_backup(const Options& options, std::ostream& out, std::ostream& err) {
  const auto database = data_dir() / database_name;
  std::error_code missing;
  if (!std::filesystem::exists(database, missing)) {
    err << fmt::format("Nothing to export: there is no {} data in {}.\n", identity::brand, data_dir().string());
    return 1;
  }
  auto db = ferrow_core::Db::open(database, {watchlist_schema});
  if (!db) {
    err << fmt::format("cannot open {}: {}\n", database.string(), db.error());
    return 1;
  }
  auto written = backup::export_file(**db, options.export_file);
  if (!written) {
    err << written.error() << '\n';
    return 1;
  }
  out << *written << '\n';
  return 0;
}

int import_backup(const Options& options, std::ostream& out, std::ostream& err) {
  // A bad file is refused before the data folder is touched.
  auto document = backup::read_file(options.import_file);
  if (!document) {
    err << document.error() << '\n';
    return 1;
  }
  const auto dir = data_dir();
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  auto db = ferrow_core::Db::open(dir / database_name, {watchlist_schema});
  if (error || !db) {
    err << fmt::format("cannot open the {} data in {}: {}\n", identity::brand, dir.string(),
                       error ? error.message() : db.error());
    return 1;
  }
  auto summary = backup::import_document(**db, *document, options.with_settings);
  if (!summary) {
    err << summary.error() << '\n';
    return 1;
  }
  const calendar::FeedInfo feed{std::string(identity::brand), std::string(identity::version()), std::string(identity::scheme)};
  if (auto written = calendar::write_feed_file(**db, dir, feed); !written)
    err << "the calendar feed was not rewritten: " << written.error() << '\n';
  out << summary->text() << '\n';
  return 0;
}

}  // namespace

bool wants_command_line(const std::vector<std::string>& args) {
  static constexpr std::string_view ours[] = {"--upnext", "--json",         "--limit", "--export", "--import",
                                              "--with-settings", "--help", "-h",      "--version"};
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    for (std::string_view option : ours) {
      if (arg == option || (option.starts_with("--") && arg.starts_with(option) && arg[option.size()] == '='))
        return true;
    }
  }
  return false;
}

std::optional<int> run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (!wants_command_line(args)) return std::nullopt;
  CLI::App app(fmt::format("{}: what to watch tonight, where to stream it, and a heads-up when new episodes drop.",
                           identity::brand),
               "duskreel");
  app.set_version_flag("--version", fmt::format("{} {}", identity::brand, identity::version()));
  Options options;
  describe(app, options);
  std::vector<std::string> rest(args.rbegin(), args.rend() - 1);  // CLI11 takes them last first
  try {
    app.parse(rest);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e, out, err);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e, out, err);
  } catch (const CLI::ParseError& e) {
    err << "duskreel: " << e.what() << "\nRun duskreel --help for the options.\n";
    return usage_error;
  }
  if (options.upnext) return print_upnext(options, out, err);
  if (!options.export_file.empty()) return export_backup(options, out, err);
  if (!options.import_file.empty()) return import_backup(options, out, err);
  return std::nullopt;
}

}  // namespace duskreel_lib::cli
