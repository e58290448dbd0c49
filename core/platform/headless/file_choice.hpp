#pragma once
// The headless file dialog: nobody to ask, so every question is answered with the path in
// FERROW_FILE_CHOICE, as a user who picks that file; without it, as a user who cancels.
#include <cstdlib>

#include "core/platform/file_chooser.hpp"

namespace ferrow_core::platform::headless {

class EnvironmentFileChooser final : public FileChooser {
 public:
  void choose(const FileQuestion&, FileAnswer answer) override {
    const char* choice = std::getenv("FERROW_FILE_CHOICE");
    if (choice && *choice) answer(std::filesystem::path(choice));
    else answer(std::nullopt);
  }
};

}  // namespace ferrow_core::platform::headless
