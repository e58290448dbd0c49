#pragma once
// A private folder for one fuzzing process, with HOME and the XDG folders pointed into it, so that
// what the code under test writes or reads of the user's files stays there. Removed at exit.
#include <filesystem>

namespace fuzz {

// Made on first use; the same for the rest of the process.
const std::filesystem::path& private_home();

}  // namespace fuzz
