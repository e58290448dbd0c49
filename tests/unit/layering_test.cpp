// The core's layering, read from its sources: each folder of core/ is one layer and includes only
// its own or lower ones, no include cycle between modules, no desktop or operating-system header
// outside the backends and the operating-system helpers, start-up included by the entry only, and
// GObject references dropped by their owning pointer only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path source_dir = FERROW_SOURCE_DIR;

struct Include {
  fs::path file;
  std::string target;  // as written between the quotes or angle brackets
};

std::vector<fs::path> sources_below(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto ext = entry.path().extension();
    if (ext == ".hpp" || ext == ".cpp") out.push_back(entry.path());
  }
  return out;
}

std::vector<Include> includes_below(const fs::path& folder) {
  static const std::regex include(R"(^\s*#\s*include\s*[<"]([^">]+)[">])");
  std::vector<Include> out;
  for (const auto& file : sources_below(folder)) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (std::regex_search(line, match, include)) out.push_back({file, match[1]});
    }
  }
  return out;
}

// The folders of core/, lowest first; a folder includes its own and those before it.
const std::vector<std::string> layers = {
    "base",      // logging, results, text, time, threads, the generated context, the event sink
    "os",        // operating-system helpers: files, folders, processes
    "platform",  // one interface per desktop facility
    "data",      // SQLite and settings
    "net",       // the service client and its cache
    "browser",   // Chrome and Edge files
    "jobs",      // what a job is, the scheduler, the clock
    "app",       // the application handle and AppSpec
    "desktop",   // windows, tray, notifications, launch at login, keep-awake
    "bridge",    // the command table, the call path, the embedded pages
    "backends",  // the facilities implemented: gtk/, headless/
    "start",     // start-up and the core's own commands
};

// The place in that order of the folder that holds a path ("core/net/http.hpp", "core/net/");
// -1 outside them.
int layer_of(const fs::path& path) {
  const auto text = path.generic_string();
  for (std::size_t i = 0; i < layers.size(); ++i) {
    if (text.starts_with("core/" + layers[i] + "/")) return static_cast<int>(i);
  }
  return -1;
}

// "core/net/http.cpp" and "core/net/http.hpp" are the module "core/net/http".
std::string module_of(const fs::path& file) {
  return fs::relative(file, source_dir).replace_extension().generic_string();
}

bool in_backend(const fs::path& file) {
  const auto path = fs::relative(file, source_dir).generic_string();
  return path.starts_with("core/backends/") || path.starts_with("core/os/posix/");
}

// One cycle of the graph as "a -> b -> a", or empty when there is none.
std::string find_cycle(const std::map<std::string, std::set<std::string>>& graph) {
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::string cycle;
  std::function<bool(const std::string&)> visit = [&](const std::string& node) {
    state[node] = 1;
    path.push_back(node);
    if (const auto it = graph.find(node); it != graph.end()) {
      for (const auto& next : it->second) {
        if (state[next] == 1) {
          for (auto at = std::find(path.begin(), path.end(), next); at != path.end(); ++at) cycle += *at + " -> ";
          cycle += next;
          return true;
        }
        if (state[next] == 0 && visit(next)) return true;
      }
    }
    path.pop_back();
    state[node] = 2;
    return false;
  };
  for (const auto& [node, edges] : graph) {
    if (state[node] == 0 && visit(node)) return cycle;
  }
  return {};
}

TEST(Layering, TheCoresModulesIncludeEachOtherWithoutACycle) {
  std::map<std::string, std::set<std::string>> graph;
  for (const auto& include : includes_below(source_dir / "core")) {
    if (!include.target.starts_with("core/")) continue;
    const auto from = module_of(include.file);
    const auto to = fs::path(include.target).replace_extension().generic_string();
    if (from != to) graph[from].insert(to);
  }
  ASSERT_TRUE(graph.contains("core/start/run")) << "the sources were not found below " << source_dir;
  EXPECT_EQ(find_cycle(graph), "");
}

TEST(Layering, EveryFolderOfTheCoreHasItsPlaceInTheOrder) {
  std::vector<std::string> unplaced;
  for (const auto& entry : fs::directory_iterator(source_dir / "core")) {
    if (entry.is_directory() && layer_of(fs::relative(entry.path(), source_dir) / "") < 0)
      unplaced.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(unplaced, std::vector<std::string>{});
}

TEST(Layering, NoIncludePointsToAHigherFolder) {
  std::vector<std::string> upward;
  for (const auto& include : includes_below(source_dir / "core")) {
    if (!include.target.starts_with("core/")) continue;
    const auto from = fs::relative(include.file, source_dir);
    if (layer_of(from) < layer_of(include.target))
      upward.push_back(from.generic_string() + " -> " + include.target);
  }
  EXPECT_EQ(upward, std::vector<std::string>{});
}

TEST(Layering, OnlyTheBackendsIncludeDesktopOrSystemHeaders) {
  static const std::regex platform_header(
      R"(^(gtk|gdk|glib|gio|webkit2|libsoup|libayatana-appindicator|X11)/|^(glib|glib-object|glib-unix|keybinder|httplib)\.h$|^(unistd|fcntl|dlfcn|pthread|signal|spawn|pwd)\.h$|^sys/)");
  std::vector<std::string> found;
  for (const auto& folder : {"core", "product"}) {
    for (const auto& include : includes_below(source_dir / folder)) {
      if (!in_backend(include.file) && std::regex_search(include.target, platform_header))
        found.push_back(fs::relative(include.file, source_dir).generic_string() + ": " + include.target);
    }
  }
  EXPECT_EQ(found, std::vector<std::string>{});
}

TEST(Layering, NoModuleIncludesTheStartUp) {
  std::vector<std::string> found;
  for (const auto& folder : {"core", "product"}) {
    for (const auto& include : includes_below(source_dir / folder)) {
      const auto file = fs::relative(include.file, source_dir).generic_string();
      if (include.target == "core/start/run.hpp" && file != "core/start/run.cpp" && file != "product/lib.cpp")
        found.push_back(file);
    }
  }
  EXPECT_EQ(found, std::vector<std::string>{});
}

TEST(Layering, OnlyTheOwningPointerDropsAGObjectReference) {
  static const std::regex release(R"(\bg_(object_unref|clear_object)\b)");
  std::set<std::string> found;
  for (const auto& folder : {"core", "product"}) {
    for (const auto& file : sources_below(source_dir / folder)) {
      std::ifstream in(file);
      for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, release)) found.insert(fs::relative(file, source_dir).generic_string());
      }
    }
  }
  // The owner itself is found: the search sees what it looks for.
  EXPECT_EQ(found, std::set<std::string>{"core/backends/gtk/gobject_ptr.hpp"});
}

}  // namespace
