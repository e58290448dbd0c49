#pragma once
// Remembered window sizes and positions, one JSON file in the data folder. Visibility is never kept.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace ferrow_core::platform::gtk {

struct Placement {
  int width = 0;
  int height = 0;
  std::optional<int> x;  // absent where the window system hides positions (Wayland)
  std::optional<int> y;
};

class PlacementStore {
 public:
  // Reads the file; a missing or damaged file counts as empty.
  explicit PlacementStore(std::filesystem::path file);

  std::optional<Placement> get(const std::string& label) const;
  // Keeps the placement and writes the file when the folder exists (set-up creates it).
  void put(const std::string& label, const Placement& placement);

  const std::filesystem::path& file() const { return file_; }

 private:
  void write() const;

  std::filesystem::path file_;
  std::map<std::string, Placement> placements_;
};

}  // namespace ferrow_core::platform::gtk
