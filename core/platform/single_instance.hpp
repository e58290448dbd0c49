#pragma once
// One running copy of the program: a later start hands its arguments to the first and ends there.
#include <functional>
#include <string>
#include <vector>

namespace ferrow_core::platform {

class SingleInstance {
 public:
  // The arguments (program path first) and working folder of a later start.
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  virtual ~SingleInstance() = default;
  // Called on the main thread for every later start. The hand-over itself happens when the
  // backend is built: a later start ends there.
  virtual void on_second_start(Handler handler) = 0;
};

}  // namespace ferrow_core::platform
