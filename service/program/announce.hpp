#pragma once
// Tells Duskreel where its service is: the application reads base and ca_file from
// $XDG_CONFIG_HOME/duskreel/service.conf. The service writes that file at each start, unless the
// user wrote it (to point the application at another service): a file without the service's first
// line is left alone.
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace duskreel_service {

inline constexpr std::string_view kAnnouncedMark = "# Written by duskreel-service at each start.";

// The application's connection file in a configuration folder.
std::filesystem::path connection_file(const std::filesystem::path& config_home);

// Writes base and the authority into the file; nothing when the user's own file is there, or when
// it already says the same. The answer says what was done, for the log.
tl::expected<std::string, std::string> announce(const std::filesystem::path& file, const std::string& base,
                                                const std::filesystem::path& ca_file);

}  // namespace duskreel_service
