#pragma once
// `duskreel-service serve`: the contract over HTTPS on 127.0.0.1 until SIGTERM or SIGINT.
#include <filesystem>

namespace duskreel_service {

// Prints "ready https://127.0.0.1:PORT CA_FILE" once it listens, after telling Duskreel the same
// through its connection file (empty: not told); answers the exit status.
int serve(const std::filesystem::path& config_file, const std::filesystem::path& data_dir,
          const std::filesystem::path& app_connection_file);

}  // namespace duskreel_service
