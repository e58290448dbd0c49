#include <iostream>

#include "core/os/os.hpp"
#include "product/cli.hpp"
#include "product/lib.hpp"

namespace {

// The desktop program starts the catalogue service installed beside it (the build tree mirrors the
// installed layout); the headless one, for tests, is always told where its service is.
std::filesystem::path local_service_program() {
#ifdef DUSKREEL_SERVICE_PROGRAM
  if (auto self = ferrow_core::platform::executable_path())
    return (self->parent_path() / DUSKREEL_SERVICE_PROGRAM).lexically_normal();
#endif
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // These options end before the program starts, so they never reach a running instance.
  if (auto code = duskreel_lib::cli::run(std::vector<std::string>(argv, argv + argc), std::cout, std::cerr))
    return *code;
  return duskreel_lib::run(argc, argv, local_service_program());
}
