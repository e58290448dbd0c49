#pragma once
// The command line that ends before the program starts: --upnext for status bars and scripts,
// --export and --import of a backup, --help and --version. No window system, job or network is
// touched, and the single-instance hand-over never sees these options, so they work beside a
// running program without reaching it.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace duskreel_lib::cli {

// Whether the arguments ask for one of the options above.
bool wants_command_line(const std::vector<std::string>& args);

// For the programs with options of their own (the headless program's --port): runs the options
// above when one of them is asked for and answers the exit code; none otherwise.
std::optional<int> run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// For `duskreel`, the program users start: every argument is read, and anything but the options
// above, --minimized and links (arguments with "://") is a usage error (exit code 2). None when the
// arguments are the program's own, which start it.
std::optional<int> run_front(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace duskreel_lib::cli
