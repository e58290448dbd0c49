// The core's layering, read from its sources: no include cycle between its modules, no desktop or
// operating-system header outside the platform backends, and start-up included by the entry only.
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

std::vector<Include> includes_below(const fs::path& folder) {
  static const std::regex include(R"(^\s*#\s*include\s*[<"]([^">]+)[">])");
  std::vector<Include> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto ext = entry.path().extension();
    if (ext != ".hpp" && ext != ".cpp") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (std::regex_search(line, match, include)) out.push_back({entry.path(), match[1]});
    }
  }
  return out;
}

// "core/net/http.cpp" and "core/net/http.hpp" are the module "core/net/http".
std::string module_of(const fs::path& file) {
  return fs::relative(file, source_dir).replace_extension().generic_string();
}

bool in_backend(const fs::path& file) {
  const auto path = fs::relative(file, source_dir).generic_string();
  return path.starts_with("core/platform/gtk/") || path.starts_with("core/platform/headless/") ||
         path.starts_with("core/platform/posix/");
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
  ASSERT_TRUE(graph.contains("core/app/run")) << "the sources were not found below " << source_dir;
  EXPECT_EQ(find_cycle(graph), "");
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
      if (include.target == "core/app/run.hpp" && file != "core/app/run.cpp" && file != "product/lib.cpp")
        found.push_back(file);
    }
  }
  EXPECT_EQ(found, std::vector<std::string>{});
}

}  // namespace
