/*
 * Turns shortcut text into keybinder's syntax and grabs the keys. GtkHotkeys::add translates
 * first, initialises keybinder on first use, and then binds on_key with a pointer to the stored
 * handler. A handler's entry in handlers_ must outlive its binding, as keybinder passes that same
 * pointer back on each press.
 */
#include "core/backends/gtk/gtk_hotkeys.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <keybinder.h>

namespace ferrow_core::platform::gtk {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative char values, which
  // non-ASCII bytes can be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Keeps empty parts and returns at least one part, so callers may use back() even for empty text.
// "Ctrl++" gives "Ctrl", "" and "".
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The modifier names of the shell's accelerator syntax and their keybinder spelling.
std::optional<std::string_view> modifier(std::string_view name) {
  // Several spellings share one result, and case is ignored: "CmdOrCtrl" and "control" both give
  // <Ctrl>, while "Cmd" alone gives <Super>.
  const auto key = lower(name);
  if (key == "cmdorctrl" || key == "commandorcontrol" || key == "ctrl" || key == "control") return "<Ctrl>";
  if (key == "shift") return "<Shift>";
  if (key == "alt" || key == "option" || key == "altgr") return "<Alt>";
  if (key == "super" || key == "meta" || key == "cmd" || key == "command") return "<Super>";
  return std::nullopt;
}

// The key itself: letters and digits as they are, named keys by their X key name.
std::optional<std::string> key_name(std::string_view name) {
  // A single letter or digit is settled here, so a plain "f" becomes the key F and does not reach
  // the function key test below.
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))));
  }
  const auto key = lower(name);
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f' &&
      std::all_of(key.begin() + 1, key.end(), [](unsigned char c) { return std::isdigit(c); })) {
    // At most two digits get this far, so stoi cannot overflow. "f5" and "F05" both give F5; "F0"
    // and "F25" are refused.
    const int number = std::stoi(key.substr(1));
    if (number >= 1 && number <= 24) return fmt::format("F{}", number);
    return std::nullopt;
  }
  static const std::map<std::string, std::string, std::less<>> named = {
      {"space", "space"},     {"enter", "Return"},      {"return", "Return"},   {"tab", "Tab"},
      {"escape", "Escape"},   {"esc", "Escape"},        {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"insert", "Insert"},   {"home", "Home"},         {"end", "End"},         {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"}, {"up", "Up"},          {"down", "Down"},       {"left", "Left"},
      {"right", "Right"},     {"plus", "plus"},         {"minus", "minus"},     {"comma", "comma"},
      {"period", "period"},   {"slash", "slash"}};
  if (const auto it = named.find(key); it != named.end()) return it->second;
  return std::nullopt;
}

void on_key(const char*, void* data) { (*static_cast<std::function<void()>*>(data))(); }

}  // namespace

// The last part is the key and everything before it must be a modifier. The plus key therefore has
// to be spelled out: "Ctrl+Plus" gives "<Ctrl>plus", while "Ctrl++" fails on an empty modifier.
tl::expected<std::string, std::string> keybinder_accelerator(std::string_view accelerator) {
  const auto parts = split(accelerator, '+');
  std::string out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto name = modifier(parts[i]);
    if (!name) return tl::unexpected(fmt::format("unknown modifier \"{}\"", parts[i]));
    // A repeated modifier is written once: "CmdOrCtrl+Ctrl+U" gives "<Ctrl>U".
    if (out.find(*name) == std::string::npos) out += *name;
  }
  const auto key = key_name(parts.back());
  if (!key) return tl::unexpected(fmt::format("unknown key \"{}\"", parts.back()));
  return out + *key;
}

tl::expected<void, std::string> GtkHotkeys::add(const std::string& accelerator, std::function<void()> on_press) {
  // Checked before keybinder is touched, so a misspelt shortcut is reported as such in any
  // session.
  auto keys = keybinder_accelerator(accelerator);
  if (!keys) return tl::unexpected(keys.error());
  if (!initialised_) {
    keybinder_init();
    // Accelerators name the modifiers that are held ("Shift+U"), not the ones left after the
    // keyboard layout used Shift to make a capital letter.
    keybinder_set_use_cooked_accelerators(FALSE);
    initialised_ = true;
  }
  if (!keybinder_supported()) return tl::unexpected(std::string("global shortcuts need an X11 session"));
  // Looked up by the translated text, so "Ctrl+U" and "control+u" count as the same shortcut.
  if (handlers_.contains(*keys)) return tl::unexpected(fmt::format("{} is already registered", accelerator));
  // The function lives on the heap, so moving the unique_ptr into the map leaves the address given
  // to keybinder valid. If the bind fails, the unique_ptr frees it and the map is unchanged.
  auto handler = std::make_unique<std::function<void()>>(std::move(on_press));
  if (!keybinder_bind(keys->c_str(), on_key, handler.get())) {
    return tl::unexpected(fmt::format("{} is taken by another program or cannot be grabbed", *keys));
  }
  handlers_[*keys] = std::move(handler);
  return {};
}

}  // namespace ferrow_core::platform::gtk
