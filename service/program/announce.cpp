/*
 * Keeps the application's connection file in step with this service. The wanted text is built
 * first and compared with what is on disk; the first line decides whether the file may be
 * replaced. Leaving a file alone counts as success, and an error is returned only when reading,
 * making the folder or writing fails.
 */
#include "service/program/announce.hpp"

#include <fmt/format.h>

#include "service/program/files.hpp"

namespace duskreel_service {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLimit = 64 * 1024;

std::string connection_text(const std::string& base, const fs::path& ca_file) {
  // The mark has to be the very start of the text, because the next start recognises the file by
  // it.
  return fmt::format(
      "{}\n# To point Duskreel at another service, write your own file without that line.\n"
      "base = {}\nca_file = {}\n",
      kAnnouncedMark, base, ca_file.string());
}

}  // namespace

fs::path connection_file(const fs::path& config_home) { return config_home / "duskreel" / "service.conf"; }

tl::expected<std::string, std::string> announce(const fs::path& file, const std::string& base, const fs::path& ca_file) {
  const std::string wanted = connection_text(base, ca_file);
  std::error_code error;
  // symlink_status does not follow links, so a link with no target counts as present and is read
  // rather than replaced unread.
  if (fs::exists(fs::symlink_status(file, error))) {
    auto current = read_small_file(file, kLimit);
    if (!current) return tl::unexpected(current.error());
    if (!current->starts_with(kAnnouncedMark))
      return fmt::format("{} is the user's own: Duskreel uses the service it names", file.string());
    if (*current == wanted) return fmt::format("{} names this service", file.string());
  }
  if (auto folder = make_private_folder(file.parent_path()); !folder) return tl::unexpected(folder.error());
  if (auto written = write_file_atomically(file, wanted, 0600); !written) return tl::unexpected(written.error());
  return fmt::format("told Duskreel where this service is in {}", file.string());
}

}  // namespace duskreel_service
