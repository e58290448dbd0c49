/*
 * Turns the arguments into one finished answer on the given streams, or into none, which tells the
 * caller to start the program. Both entry points parse into one Options value and hand it to
 * answer, which picks the listing, the export or the import. Parsing may itself end the run with
 * an exit code, so reading yields either options or a number. The work opens the database file in
 * the data folder directly, without a running core. Results go to `out` and problems to `err`.
 */
#include "product/cli.hpp"

#include <charconv>
#include <chrono>
#include <ostream>
#include <variant>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "core/data/db.hpp"
#include "core/os/os.hpp"
#include "product/backup.hpp"
#include "product/calendar.hpp"
#include "product/identity.hpp"
#include "product/upnext.hpp"

namespace duskreel_lib::cli {
namespace {

// For arguments that can't be accepted; work that was understood but failed returns 1, so scripts
// can tell the two apart.
constexpr int usage_error = 2;
constexpr const char* database_name = "ferrow.sqlite";
// Far above any list; what matters is that the rows held stay as few as asked.
constexpr std::size_t max_limit = 1'000'000;

// Filled in by the parser through references. The optionals keep "not given" apart from any value,
// and answer chooses the work by whether a file name is present.
struct Options {
  bool upnext = false;
  bool json = false;
  std::optional<std::size_t> limit;
  std::optional<std::string> export_file;
  std::optional<std::string> import_file;
  bool with_settings = false;
  bool minimized = false;
  std::vector<std::string> links;
};

// Empty means accepted. The whole text must be consumed: "12x" parses as 12 but stops before the
// end, "-1" is no unsigned number, and a value too large for size_t sets the error, so all three
// are refused, as is "0".
std::string limit_problem(const std::string& text) {
  std::size_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < 1 || value > max_limit)
    return fmt::format("expected a whole number from 1 to {}", max_limit);
  return {};
}

std::string file_name_problem(const std::string& name) {
  if (name.empty()) return "expected a file name";
  // "-" is not standard input or output (a backup is a file, written whole or not at all), and
  // "--export= --minimized" is not a file called --minimized.
  if (name.starts_with('-'))
    return fmt::format("expected a file name, not \"{0}\" (./{0} names a file called {0})", name);
  return {};
}

// CLI11 reads an empty string from a validator as success and anything else as the message to
// show, which is the convention both problem functions follow.
CLI::Validator checked(std::string (*problem)(const std::string&)) {
  return CLI::Validator([problem](std::string& value) { return problem(value); }, "");
}

// The parser keeps references to the fields of `options`, so that object must outlive the parse
// and must not be moved before it.
void describe(CLI::App& app, Options& options) {
  // A switch takes no value: "--upnext=0" is a mistake, not a way of starting the program.
  app.option_defaults()->disable_flag_override();
  auto* upnext = app.add_flag("--upnext", options.upnext,
                              "Print the followed series with their next episodes, soonest first, and exit");
  app.add_flag("--json", options.json, "With --upnext: print JSON for scripts")->needs(upnext);
  app.add_option("--limit", options.limit, fmt::format("With --upnext: at most N series (1 to {})", max_limit))
      ->needs(upnext)
      ->check(checked(limit_problem))
      ->type_name("N");
  auto* exporting = app.add_option("--export", options.export_file,
                                   "Write the watchlist and settings to FILE (JSON) and exit")
                        ->check(checked(file_name_problem))
                        ->type_name("FILE");
  auto* importing = app.add_option("--import", options.import_file,
                                   "Merge the watchlist in FILE into this one and exit")
                        ->check(checked(file_name_problem))
                        ->type_name("FILE");
  app.add_flag("--with-settings", options.with_settings, "With --import: take the settings from FILE too")
      ->needs(importing);
  // Together with the next line this makes the three actions exclude each other pairwise, so the
  // order in which answer tests them decides nothing.
  upnext->excludes(exporting)->excludes(importing);
  exporting->excludes(importing);
  app.add_flag("--minimized", options.minimized, "Start without showing the main window");
  // Positional, so it collects every word that belongs to no option; nothing here checks that such
  // a word is a link.
  app.add_option("links", options.links, "ferrow-duskreel:// links to open in the program")->type_name("LINK");
}

// CLI11's words, with the one that reads as a riddle said plainly.
std::string problem_of(const CLI::ParseError& error) {
  const std::string_view text = error.what();
  constexpr std::string_view flag_value = " was given a disallowed flag override";
  // "upnext was given a disallowed flag override" becomes "--upnext takes no value": the fixed
  // ending is cut off and the name before it kept.
  if (text.ends_with(flag_value))
    return fmt::format("--{} takes no value", text.substr(0, text.size() - flag_value.size()));
  return std::string(text);
}

int usage(std::ostream& err, std::string_view problem) {
  err << "duskreel: " << problem << "\nRun duskreel --help for the options.\n";
  return usage_error;
}

// The options read, or the exit code when reading them answered already (help, version, a usage error).
std::variant<Options, int> read_options(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app(fmt::format("{}: what to watch tonight, where to stream it, and a heads-up when new episodes drop.",
                           identity::brand),
               "duskreel");
  app.set_version_flag("--version", fmt::format("{} {}", identity::brand, identity::version()));
  Options options;
  describe(app, options);
  // Stopping one short of rend leaves out args[0], the program's name, so `args` must hold at
  // least that. "duskreel --limit 5 --upnext" becomes "--upnext", "5", "--limit".
  std::vector<std::string> rest(args.rbegin(), args.rend() - 1);  // CLI11 takes them last first
  try {
    // Help and version arrive as exceptions derived from ParseError, so their handlers must stand
    // before the general one or they would be reported as usage errors.
    app.parse(rest);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e, out, err);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e, out, err);
  } catch (const CLI::ParseError& e) {
    return usage(err, problem_of(e));
  }
  return options;
}

std::filesystem::path data_dir() {
  auto base = ferrow_core::platform::roaming_data_dir();
  return base ? *base / identity::identifier : std::filesystem::path();
}

ferrow_core::LocalTime local_now() {
  return ferrow_core::platform::local_time(std::chrono::system_clock::now());
}

// "Today" is the local calendar date, not the UTC one. The exit code also covers the output: a
// stream that failed while printing gives 1.
int print_upnext(const Options& options, std::ostream& out, std::ostream& err) {
  const auto now = local_now();
  const CivilDate today{now.year, now.month, now.day};
  const auto rows = upnext::read_rows(data_dir() / database_name, today, options.limit);
  if (!rows) {
    err << rows.error() << '\n';
    return 1;
  }
  // The replace handler puts a substitute character where a stored text is not valid UTF-8; the
  // default handler would throw instead.
  if (options.json)
    out << upnext::to_json(*rows, std::string(identity::scheme))
               .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
        << '\n';
  else out << upnext::table(*rows);
  return out ? 0 : 1;
}

int export_backup(const Options& options, std::ostream& out, std::ostream& err) {
  const auto database = data_dir() / database_name;
  std::error_code missing;
  // The error_code overload doesn't throw: a path that can't be examined counts as absent and gets
  // the same message.
  if (!std::filesystem::exists(database, missing)) {
    err << fmt::format("Nothing to export: there is no {} data in {}.\n", identity::brand, data_dir().string());
    return 1;
  }
  auto db = open_database(database);
  if (!db) {
    err << fmt::format("cannot open {}: {}\n", database.string(), db.error().text);
    return 1;
  }
  auto written = backup::export_file(**db, *options.export_file);
  if (!written) {
    err << written.error() << '\n';
    return 1;
  }
  out << *written << '\n';
  return 0;
}

int import_backup(const Options& options, std::ostream& out, std::ostream& err) {
  // A bad file is refused before the data folder is touched.
  auto document = backup::read_file(*options.import_file);
  if (!document) {
    err << document.error() << '\n';
    return 1;
  }
  const auto dir = data_dir();
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  auto db = open_database(dir / database_name);
  // Either step may have failed. The folder's error is reported first, as the likelier cause, and
  // db.error() is read only when there is none, since the database may then have opened.
  if (error || !db) {
    err << fmt::format("cannot open the {} data in {}: {}\n", identity::brand, dir.string(),
                       error ? error.message() : db.error().text);
    return 1;
  }
  auto summary = backup::import_document(**db, *document, options.with_settings);
  if (!summary) {
    err << summary.error() << '\n';
    return 1;
  }
  const calendar::FeedInfo feed{std::string(identity::brand), std::string(identity::version()), std::string(identity::scheme)};
  // The import is already stored here, so a failed feed is only mentioned and the exit code stays
  // 0.
  if (auto written = calendar::write_feed_file(**db, dir, feed); !written)
    err << "the calendar feed was not rewritten: " << written.error() << '\n';
  out << summary->text() << '\n';
  return 0;
}

// Runs what the options ask for; none when they ask only for the program.
std::optional<int> answer(const Options& options, std::ostream& out, std::ostream& err) {
  if (options.upnext) return print_upnext(options, out, err);
  if (options.export_file) return export_backup(options, out, err);
  if (options.import_file) return import_backup(options, out, err);
  return std::nullopt;
}

}  // namespace

// Matches "--limit" and "--limit=5" but not "--limits". Exact equality is tested first, so in the
// prefix case `arg` is longer than the option and the index is within it. "-h" matches only whole.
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

// Without one of the options above, nothing is parsed and the caller's own arguments pass
// untouched. With one, all arguments must be known to this parser.
std::optional<int> run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (!wants_command_line(args)) return std::nullopt;
  auto read = read_options(args, out, err);
  if (const auto* code = std::get_if<int>(&read)) return *code;
  return answer(std::get<Options>(read), out, err);
}

std::optional<int> run_front(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto read = read_options(args, out, err);
  if (const auto* code = std::get_if<int>(&read)) return *code;
  const auto& options = std::get<Options>(read);
  // The desktop program would ignore any other word; a typo is better told than a window opened.
  for (const auto& link : options.links) {
    // Tested before answer runs, so a stray word beside --export stops the export too.
    if (link.find("://") == std::string::npos)
      return usage(err, fmt::format("\"{}\" is neither an option nor a link (links look like {}://watchlist)", link,
                                    identity::scheme));
  }
  return answer(options, out, err);
}

}  // namespace duskreel_lib::cli
