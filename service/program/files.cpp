/*
 * Reads and writes small files through POSIX calls, turning failures into messages that name the
 * path. Writing goes to a temporary file that is renamed over the target once complete; reading
 * opens first and then judges the opened file by its status before taking any content.
 */
#include "service/program/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace duskreel_service {
namespace {

// Reads errno, so it must run before another call can change it.
std::string system_error(std::string_view what, const std::filesystem::path& path) {
  return fmt::format("cannot {} {}: {}", what, path.string(), std::strerror(errno));
}

// write may take just part of the content, so the loop drops what was accepted and offers the
// rest; an interrupted call is repeated.
bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

tl::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                      mode_t mode) {
  // The temporary name lies in the target's folder because rename cannot cross file systems.
  // mkostemp overwrites the six X in this string, which then names the file for rename and unlink.
  std::string temporary = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return tl::unexpected(system_error("create a file beside", path));
  // Order matters: the mode is in place before any content, and fsync comes before the rename so
  // that the new name does not take over ahead of its data.
  const bool written = ::fchmod(fd, mode) == 0 && write_all(fd, content) && ::fsync(fd) == 0;
  // The message is built before close, which may overwrite errno.
  const std::string error = written ? std::string() : system_error("write", path);
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string failure = written ? system_error("replace", path) : error;
    ::unlink(temporary.c_str());
    return tl::unexpected(failure);
  }
  return {};
}

// Works upwards until it meets an existing folder, then creates the missing ones on the way back,
// parents first. Existing folders keep their mode.
tl::expected<void, std::string> make_private_folder(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.empty() || std::filesystem::is_directory(path, ec)) return {};
  if (!path.parent_path().empty() && path.parent_path() != path) {
    if (auto parent = make_private_folder(path.parent_path()); !parent) return parent;
  }
  // EEXIST is accepted because another process may create the folder between the test above and
  // this call.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(system_error("create", path));
  return {};
}

tl::expected<std::string, std::string> read_small_file(const std::filesystem::path& path, std::size_t limit,
                                                       const FileCheck& check) {
  // Without O_NONBLOCK, opening a pipe that has no writer would wait before the type check could
  // refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return tl::unexpected(system_error("open", path));
  struct stat info {};
  std::string content;
  std::string error;
  if (::fstat(fd, &info) != 0) {
    error = system_error("read", path);
  } else if (!S_ISREG(info.st_mode)) {
    error = fmt::format("{} is not a regular file", path.string());
  } else if (auto refused = check ? check(info) : tl::expected<void, std::string>{}; !refused) {
    error = refused.error();
  } else if (static_cast<std::size_t>(info.st_size) > limit) {
    error = fmt::format("{} is larger than {} bytes", path.string(), limit);
  } else {
    // The size tested against the limit also bounds the reading, so a file that grows meanwhile
    // cannot exceed it; one that shrinks is cut to what arrived.
    content.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < content.size()) {
      const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    content.resize(got);
  }
  ::close(fd);
  if (!error.empty()) return tl::unexpected(error);
  return content;
}

}  // namespace duskreel_service
