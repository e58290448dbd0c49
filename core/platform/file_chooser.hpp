#pragma once
// Asking the user for a file to write or to read, with the desktop's own dialog.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ferrow_core::platform {

struct FileQuestion {
  enum class Purpose { save, open };
  Purpose purpose = Purpose::open;
  std::string title;
  std::string accept_label;    // the button that chooses, e.g. "Export"
  std::string suggested_name;  // saving: the name offered in the dialog
  std::string filter_name;     // e.g. "Backups (JSON)"
  std::string filter_pattern;  // e.g. "*.json"
};

// The chosen file, or none when the user cancelled.
using FileAnswer = std::function<void(std::optional<std::filesystem::path>)>;

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // Main thread. The answer comes once, on the main thread; a dialog still open when the
  // application ends is answered as cancelled.
  virtual void choose(const FileQuestion& question, FileAnswer answer) = 0;
};

}  // namespace ferrow_core::platform
