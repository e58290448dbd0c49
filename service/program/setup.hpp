#pragma once
// `duskreel-service setup key=value…` and `duskreel-service probe`.
#include <filesystem>
#include <string>
#include <vector>

namespace duskreel_service {

// Sets the keys over the configuration (made when missing), checks each upstream it uses with one
// call and writes the file only when every check passed. Answers the exit status.
int setup(const std::filesystem::path& config_file, const std::vector<std::string>& settings);

// Prints every key of the configuration with its value (key files by their path, never their
// content). Answers the exit status.
int show(const std::filesystem::path& config_file);

// Calls each upstream of the configuration once and prints what came back.
int probe(const std::filesystem::path& config_file);

}  // namespace duskreel_service
