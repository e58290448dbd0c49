/*
 * Turns start at login on or off by writing or removing a desktop entry in the user's autostart
 * folder. The file itself is the state: startup_get looks for it, and startup_set creates or
 * deletes it, both through the path that entry_path builds from the slug.
 */
#include "core/desktop/startup.hpp"

#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "core/os/os.hpp"

namespace ferrow_core {
namespace {

tl::expected<std::filesystem::path, std::string> entry_path(const std::string& slug) {
  auto config = platform::config_dir();
  if (!config) return tl::unexpected(config.error());
  return *config / "autostart" / fmt::format("Ferrow_{}.desktop", slug);
}

// One argument of an Exec line: quoted, with the characters the desktop-entry rules reserve
// inside quotes escaped and a literal % doubled (a single one starts a field code), then the
// value's own backslash escaping.
std::string exec_argument(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The second pass doubles each backslash of the first: a $ becomes \$ and then \\$, and a single
  // backslash ends up as four.
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += "\\\\";
    else escaped += c;
  }
  return escaped;
}

}  // namespace

std::string autostart_entry(const std::string& name, const std::string& executable) {
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={} --minimized\nX-GNOME-Autostart-enabled=true\n", name,
      exec_argument(executable));
}

tl::expected<bool, std::string> startup_get(const std::string& slug) {
  auto path = entry_path(slug);
  if (!path) return tl::unexpected(path.error());
  // On means that the file can be opened; its content is not looked at.
  std::ifstream in(*path);
  return static_cast<bool>(in);
}

tl::expected<bool, std::string> startup_set(const std::string& slug, bool enabled) {
  auto path = entry_path(slug);
  if (!path) return tl::unexpected(path.error());
  std::error_code error;
  if (!enabled) {
    std::filesystem::remove(*path, error);  // turning it off never fails
    return false;
  }
  auto executable = platform::executable_path();
  if (!executable) return tl::unexpected(executable.error());
  const auto text = executable->string();
  for (char c : text) {
    // A newline in the path would end the Exec line and start another key. The cast keeps UTF-8
    // bytes from 0x80 up from comparing as negative where char is signed.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return tl::unexpected(std::string("the program's path holds a control character"));
  }
  std::filesystem::create_directories(path->parent_path(), error);
  if (error) return tl::unexpected(error.message());
  // Written beside the target and then renamed over it, so a failed write leaves the old entry
  // intact. The inner block closes the stream before the rename.
  const auto temporary = path->string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << autostart_entry(fmt::format("Ferrow {}", slug), text);
    if (!out.flush()) return tl::unexpected(fmt::format("cannot write {}", temporary));
  }
  std::filesystem::rename(temporary, *path, error);
  if (error) return tl::unexpected(error.message());
  return true;
}

}  // namespace ferrow_core
