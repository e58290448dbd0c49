// Replacing a file whole: the program's own files (private, a link at the path replaced) and files
// the user named (permissions kept, written through a link, only regular files replaced), never
// leaving a temporary file beside them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "core/os/os.hpp"
#include "tests/support/support.hpp"

namespace fs = std::filesystem;
using ferrow_core::platform::replace_file;
using ferrow_core::platform::replace_user_file;
using test_support::TempDir;

namespace {

// Uses stat, which follows links, so for a link this is the mode of the file it leads to. The mask
// 07777 drops the file type bits and keeps the permission, set-id and sticky bits.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// POSIX umask hands back the old mask only while setting a new one, so 022 is put in for a moment
// and the old value restored. The mask belongs to the whole process: a file made by another thread
// in between would get 022.
mode_t current_umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

void write(const fs::path& path, const std::string& text, mode_t mode) {
  // The stream is a temporary, closed at the end of this statement, so the text is on its way
  // before the mode changes. The mode is then set outright, which keeps the umask out of it.
  std::ofstream(path) << text;
  fs::permissions(path, static_cast<fs::perms>(mode));
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order; sorting lets the tests compare whole lists, where a
  // leftover temporary file shows up as an extra name.
  std::sort(names.begin(), names.end());
  return names;
}

struct Case {
  std::string name;
  std::function<void(const fs::path& folder)> before;  // prepares folder/"out.json"
  std::string path;                                      // what is written, below the folder
  mode_t mode;                                           // of what the path leads to afterwards
  bool link_kept;                                        // out.json is still a link
  std::vector<std::string> names;                        // the folder's entries afterwards
};

TEST(ReplaceUserFile, KeepsPermissionsAndLinksAndLeavesNothingBehind) {
  // The old modes differ from row to row so that a fixed mode could not pass them all. Where no
  // file existed, 0666 is cut by the umask: with 022 that makes 0644.
  const std::vector<Case> cases = {
      {"a new file gets the umask's permissions", [](const fs::path&) {}, "out.json", 0666 & ~current_umask(), false,
       {"out.json"}},
      {"a readable backup stays readable", [](const fs::path& d) { write(d / "out.json", "old", 0644); }, "out.json",
       0644, false, {"out.json"}},
      {"a private one stays private", [](const fs::path& d) { write(d / "out.json", "old", 0600); }, "out.json", 0600,
       false, {"out.json"}},
      {"a link keeps pointing at the file it names",
       [](const fs::path& d) {
         fs::create_directories(d / "kept");
         write(d / "kept" / "real.json", "old", 0640);
         // A relative target is resolved from the link's own folder, not from the working
         // directory, so this row fails if the link text is used as it stands.
         fs::create_symlink("kept/real.json", d / "out.json");
       },
       "out.json", 0640, true, {"kept", "out.json"}},
      {"a link to a link",
       [](const fs::path& d) {
         write(d / "real.json", "old", 0604);
         fs::create_symlink("real.json", d / "middle.json");
         fs::create_symlink(d / "middle.json", d / "out.json");
       },
       "out.json", 0604, true, {"middle.json", "out.json", "real.json"}},
      {"a dangling link makes the file it names",
       [](const fs::path& d) { fs::create_symlink("made.json", d / "out.json"); }, "out.json",
       0666 & ~current_umask(), true, {"made.json", "out.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.before(dir.path());
    // For the link rows this path is the link itself; reading and mode_of go through it to the
    // target, while is_symlink looks at the link.
    const auto path = dir / c.path;
    const auto written = replace_user_file(path, "new bytes");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(test_support::read_all(path), "new bytes");
    EXPECT_EQ(mode_of(path), c.mode);
    EXPECT_EQ(fs::is_symlink(path), c.link_kept);
    EXPECT_EQ(names_in(dir.path()), c.names);
    // With a link into another folder, a temporary file could be left beside the target instead of
    // beside the link, so that folder is checked too.
    if (fs::exists(dir / "kept")) {
      EXPECT_EQ(names_in(dir / "kept"), std::vector<std::string>{"real.json"});
    }
  }
}

TEST(ReplaceUserFile, RefusesWhatIsNotARegularFileAndWritesNothing) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  // Opening a fifo for writing waits for a reader, and there is none here, so code that opened the
  // path before looking at its kind would hang instead of failing.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("folder", dir / "link-to-folder");
  for (const std::string name : {"folder", "fifo", "link-to-folder"}) {
    SCOPED_TRACE(name);
    const auto written = replace_user_file(dir / name, "new bytes");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().ends_with(" is not a regular file; nothing was written")) << written.error();
  }
  const auto missing = replace_user_file(dir / "no-such-folder" / "out.json", "new bytes");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fifo", "folder", "link-to-folder"}));
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

// The program's own files (the calendar feed) stay private and are never written through a link.
TEST(ReplaceFile, IsPrivateAndReplacesALinkRatherThanFollowingIt) {
  TempDir dir;
  // The target is 0644 and the result must be 0600, so the private mode cannot have been taken
  // over from the linked file.
  write(dir / "elsewhere.ics", "theirs", 0644);
  fs::create_symlink(dir / "elsewhere.ics", dir / "upnext.ics");
  ASSERT_TRUE(replace_file(dir / "upnext.ics", "ours"));
  EXPECT_FALSE(fs::is_symlink(dir / "upnext.ics"));
  EXPECT_EQ(test_support::read_all(dir / "upnext.ics"), "ours");
  EXPECT_EQ(mode_of(dir / "upnext.ics"), 0600);
  EXPECT_EQ(test_support::read_all(dir / "elsewhere.ics"), "theirs");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"elsewhere.ics", "upnext.ics"}));
}

}  // namespace
