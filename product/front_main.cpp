// The program users start. The command line's options are answered here, without loading the window
// system, so `duskreel --upnext` in a status bar costs a few milliseconds; a start of the program
// (--minimized, links) becomes the desktop program installed beside it, in this same process, and
// any other argument is a usage error rather than a window.
#include <iostream>

#include "core/os/os.hpp"
#include "product/cli.hpp"

#ifndef DUSKREEL_DESKTOP_PROGRAM
#error "DUSKREEL_DESKTOP_PROGRAM must be set by the build"
#endif

namespace {

constexpr int cannot_run = 126;
constexpr int not_found = 127;

int become_desktop_program(char** argv) {
  namespace platform = ferrow_core::platform;
  auto self = platform::executable_path();
  if (!self) {
    std::cerr << "duskreel: cannot find where this program is: " << self.error() << '\n';
    return not_found;
  }
  const auto desktop = (self->parent_path() / DUSKREEL_DESKTOP_PROGRAM).lexically_normal();
  const auto reason = platform::replace_process(desktop, argv);
  std::cerr << "duskreel: cannot start the desktop program " << desktop.string() << ": " << reason
            << " (reinstalling Duskreel puts it back)\n";
  return std::filesystem::exists(desktop) ? cannot_run : not_found;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto code = duskreel_lib::cli::run_front(std::vector<std::string>(argv, argv + argc), std::cout, std::cerr))
    return *code;
  return become_desktop_program(argv);
}
