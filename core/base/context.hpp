#pragma once
// The generated application context: configuration, windows, security policy and page assets.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow_core {

struct Asset {
  std::string_view path;  // "/index.html"
  std::string_view mime;
  const unsigned char* data;  // brotli-compressed
  std::size_t size;
  std::size_t raw_size;
};

struct Size {
  int width;
  int height;
};

struct WindowDef {
  std::string label;
  std::string title;
  std::string page;  // asset path without the leading slash, e.g. "index.html"
  Size size;
  std::optional<Size> min_size;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  std::uint32_t background = 0x000000;  // 0xRRGGBB, opaque
};

struct Capability {
  std::string id;
  std::string description;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDef> windows;
  std::string csp;  // the policy before the shell's IPC origin and the service origin are added
  Capability capability;
  std::vector<std::string> deep_link_schemes;
  std::span<const Asset> assets;
  std::string icon = "/icon.png";
};

}  // namespace ferrow_core
