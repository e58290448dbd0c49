// The operating-system facilities on Linux and other POSIX systems.
#include "core/os/os.hpp"

#include <time.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/base/time.hpp"

extern char** environ;

namespace ferrow_core::platform {
namespace {

tl::expected<std::filesystem::path, std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return std::filesystem::path(entry->pw_dir);
  return tl::unexpected(std::string("the home folder is unknown"));
}

// An XDG base folder: the variable when it holds an absolute path, else the fallback under home.
tl::expected<std::filesystem::path, std::string> xdg_dir(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return std::filesystem::path(value);
  auto home = home_dir();
  if (!home) return home;
  return *home / fallback;
}

// "what: the system's reason", from errno.
std::string fmt_error(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

tl::expected<std::filesystem::path, std::string> roaming_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

tl::expected<std::filesystem::path, std::string> config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

bool has_package_identity() {
  // Packaged installations (a Flatpak sandbox) come later; an ordinary installation has none.
  return false;
}

tl::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return tl::unexpected(error.message());
  return path;
}

std::string replace_process(const std::filesystem::path& program, char** argv) {
  execv(program.c_str(), argv);
  return std::strerror(errno);
}

tl::expected<void, std::string> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  // glibc reports a program that cannot be executed as the spawn's own error.
  const int rc = program.has_parent_path()
                     ? posix_spawn(&child, argv[0], nullptr, &attributes, argv.data(), environ)
                     : posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return tl::unexpected(std::string(std::strerror(rc)));
  // Nobody waits for the program; a small reaper collects its exit so it leaves no zombie.
  std::thread([child] {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::optional<std::int64_t> creation_time_ms(const std::filesystem::path& path) {
  struct statx info {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0) return std::nullopt;
  const auto& time = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
  if (time.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

std::optional<std::filesystem::path> find_executable(std::string_view name, std::string_view search_path) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  while (!search_path.empty()) {
    const auto colon = search_path.find(':');
    const auto folder = search_path.substr(0, colon);
    search_path = colon == std::string_view::npos ? std::string_view{} : search_path.substr(colon + 1);
    // Empty and relative entries name the current folder, which must not decide what runs.
    if (!folder.starts_with('/')) continue;
    auto candidate = std::filesystem::path(folder) / name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

LocalTime local_time(std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
          parts.tm_min,         parts.tm_sec,     (parts.tm_wday + 6) % 7};
}

tl::expected<void, std::string> open_with_default_handler(const std::string& address) {
  return spawn_detached("xdg-open", {address});
}

namespace {

std::optional<FileStamp> stamp_of(const std::filesystem::path& path, mode_t type) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || (info.st_mode & S_IFMT) != type) return std::nullopt;
  return FileStamp{static_cast<std::uintmax_t>(info.st_size),
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                   static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) { return stamp_of(path, S_IFREG); }

std::optional<FileStamp> folder_stamp(const std::filesystem::path& path) { return stamp_of(path, S_IFDIR); }

std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return entries;
  alignas(dirent64) char buffer[32768];
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (name != "." && name != "..") entries.push_back(folder / name);
    }
  }
  ::close(fd);
  return entries;
}

namespace {

// Reads the size the file had when opened, straight into the text: a writer that grows a file
// in place races with any reader, and the browser replaces its files whole. A file that says it is
// empty (as kernel files do) is read to its end, up to one byte past the cap to tell it is longer.
std::optional<std::string> read_open_file(int fd, std::size_t size, std::size_t max_bytes) {
  const std::size_t limit = size != 0 ? size : max_bytes + 1;
  std::string text(std::min<std::size_t>(size != 0 ? size : 4096, limit), '\0');
  std::size_t done = 0;
  for (;;) {
    if (done == text.size()) {
      if (done == limit) break;
      text.resize(std::min(text.size() * 2, limit));
    }
    const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  if (done > max_bytes) return std::nullopt;
  text.resize(done);
  return text;
}

}  // namespace

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Non-blocking, so that opening a fifo returns at once; then only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) <= max_bytes)
    text = read_open_file(fd, static_cast<std::size_t>(info.st_size), max_bytes);
  ::close(fd);
  return text;
}

namespace {

struct Temporary {
  int fd = -1;
  std::string name;
};

std::uint64_t random_number() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value))
    value = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return value;
}

// A new file beside the path, created with the mode less the umask. O_EXCL never opens what is
// already there, a link planted under the name included.
tl::expected<Temporary, std::string> create_beside(const std::filesystem::path& path, mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = path.string() + "." + std::to_string(random_number() % 1'000'000'000);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return Temporary{fd, std::move(name)};
    if (errno != EEXIST) break;
  }
  return tl::unexpected(fmt_error("cannot create a file beside " + path.string()));
}

// Fills the temporary file, gives it the mode when one is asked for, flushes it and renames it over
// the path; on any failure it is removed.
tl::expected<void, std::string> finish(const Temporary& temporary, const std::filesystem::path& path,
                                       std::string_view bytes, std::optional<mode_t> mode) {
  const auto fail = [&](const std::string& what, bool open) {
    auto error = fmt_error(what);
    if (open) ::close(temporary.fd);
    ::unlink(temporary.name.c_str());
    return tl::unexpected(std::move(error));
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t put = ::write(temporary.fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return fail("cannot write " + temporary.name, true);
    done += static_cast<std::size_t>(put);
  }
  if (mode && ::fchmod(temporary.fd, *mode) != 0) return fail("cannot set the permissions of " + temporary.name, true);
  if (::fsync(temporary.fd) != 0) return fail("cannot flush " + temporary.name, true);
  if (::close(temporary.fd) != 0) return fail("cannot close " + temporary.name, false);
  if (::rename(temporary.name.c_str(), path.c_str()) != 0) return fail("cannot rename " + temporary.name, false);
  return {};
}

// The path with the symbolic links at its end followed, as opening it for writing would.
tl::expected<std::filesystem::path, std::string> followed_links(std::filesystem::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::error_code error;
    const auto target = std::filesystem::read_symlink(path, error);
    if (error) return tl::unexpected("cannot read the link " + path.string() + ": " + error.message());
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return tl::unexpected(path.string() + ": too many levels of symbolic links");
}

}  // namespace

tl::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  auto temporary = create_beside(path, 0600);
  if (!temporary) return tl::unexpected(temporary.error());
  return finish(*temporary, path, bytes, std::nullopt);
}

tl::expected<void, std::string> replace_user_file(const std::filesystem::path& path, std::string_view bytes) {
  const auto target = followed_links(path);
  if (!target) return tl::unexpected(target.error());
  std::optional<mode_t> mode;
  struct stat info {};
  if (::stat(target->c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return tl::unexpected(target->string() + " is not a regular file; nothing was written");
    mode = info.st_mode & 07777;
  } else if (errno != ENOENT) {
    return tl::unexpected(fmt_error("cannot read " + target->string()));
  }
  auto temporary = create_beside(*target, 0666);
  if (!temporary) return tl::unexpected(temporary.error());
  return finish(*temporary, *target, bytes, mode);
}

}  // namespace ferrow_core::platform
