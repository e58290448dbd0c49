#include "tests/fuzz/fuzz_env.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include <unistd.h>

namespace fuzz {

namespace fs = std::filesystem;

namespace {

fs::path make_home() {
  // Memory-backed when there is such a folder: the targets write files on every input.
  std::error_code error;
  const fs::path shm = "/dev/shm";
  const fs::path parent = fs::is_directory(shm, error) && access(shm.c_str(), W_OK) == 0 ? shm : fs::temp_directory_path();
  std::string pattern = (parent / "duskreel-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  const fs::path home = pattern;
  for (const char* folder : {"config", "data", "cache", "bin"}) fs::create_directories(home / folder);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  // No program to find: nothing the targets run can start a browser.
  setenv("PATH", (home / "bin").c_str(), 1);
  setenv("FERROW_LOG", "off", 0);
  return home;
}

}  // namespace

const fs::path& private_home() {
  // Never destroyed, so that the clean-up at exit still has it.
  static const fs::path* home = [] {
    auto* made = new fs::path(make_home());
    std::atexit([] {
      std::error_code error;
      fs::remove_all(private_home(), error);
    });
    return made;
  }();
  return *home;
}

}  // namespace fuzz
