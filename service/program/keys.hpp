#pragma once
// The user's keys (a TMDB read-access token, a chat server's key), each in a file of its own that
// only the user can read. A key never reaches the log, an answer or the configuration.
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace duskreel_service {

// The key in `path`, trimmed. Refused, with the command that fixes it, when the file is not a
// regular file of the user's (the effective uid) or when its group or others may touch it.
tl::expected<std::string, std::string> read_key_file(const std::filesystem::path& path);

}  // namespace duskreel_service
