/*
 * Moves a ServiceConfig between memory and disk: loading reads the bounded text and hands it to
 * parse_config, saving renders it and replaces the file whole.
 */
#include "service/program/config_file.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "service/program/files.hpp"

namespace duskreel_service {
namespace {

constexpr std::size_t kConfigLimit = 64 * 1024;
constexpr mode_t kNewConfigMode = 0644;  // it names files and addresses, never a key

}  // namespace

tl::expected<std::optional<ServiceConfig>, std::string> load_config(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and fails on
  // opening instead of passing for a first start.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::nullopt;
  auto text = read_small_file(path, kConfigLimit);
  if (!text) return tl::unexpected(text.error());
  auto config = parse_config(*text);
  // parse_config knows the line but not the file, so the path is added here.
  if (!config) return tl::unexpected(fmt::format("{}: {}", path.string(), config.error()));
  return std::optional<ServiceConfig>(std::move(*config));
}

tl::expected<void, std::string> save_config(const std::filesystem::path& path, const ServiceConfig& config) {
  if (auto folder = make_private_folder(path.parent_path()); !folder) return folder;
  struct stat info {};
  // Read before the replacement, which puts a new file in place of the old one. The mask drops the
  // file type: 0100600 becomes 0600.
  const mode_t mode = ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : kNewConfigMode;
  return write_file_atomically(path, render_config(config), mode);
}

}  // namespace duskreel_service
