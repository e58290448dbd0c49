#pragma once
// Operating-system facilities the core needs outside the window shell.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/time.hpp"

namespace ferrow_core::platform {

// The user's roaming application-data folder ($XDG_DATA_HOME, else ~/.local/share).
tl::expected<std::filesystem::path, std::string> roaming_data_dir();
// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
tl::expected<std::filesystem::path, std::string> config_dir();
// Whether the process runs with a package identity (an installed package of the platform).
bool has_package_identity();
// The full path of the running executable.
tl::expected<std::filesystem::path, std::string> executable_path();
// Starts a program from an argument vector (never through a shell) without waiting for it.
tl::expected<void, std::string> spawn_detached(const std::filesystem::path& program,
                                               const std::vector<std::string>& args);
// Replaces the running process with a program, keeping its id; answers only when that fails, with
// the system's reason.
std::string replace_process(const std::filesystem::path& program, char** argv);
// When a file or folder was created, in milliseconds since 1970; none when unknown or before 1970.
std::optional<std::int64_t> creation_time_ms(const std::filesystem::path& path);
// The first absolute folder of a PATH-style list that holds an executable file of this name.
std::optional<std::filesystem::path> find_executable(std::string_view name, std::string_view search_path);

// What tells one version of a regular file from another without reading it.
struct FileStamp {
  std::uintmax_t size = 0;
  std::int64_t modified_ns = 0;
  std::uint64_t file_id = 0;  // a file replaced by another of the same size and time is still told apart
  bool operator==(const FileStamp&) const = default;
};
// The stamp of a regular file (after symbolic links); none for anything else or when absent.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);
// The same for a folder, whose modification time moves when an entry is added, removed or renamed.
std::optional<FileStamp> folder_stamp(const std::filesystem::path& path);

// The entries of a folder (after symbolic links) in the order the file system lists them, without
// "." and ".."; empty when it is not a folder or cannot be listed. Four system calls a folder: the
// browser scan lists a few hundred of them.
std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder);

// A regular file's bytes, read without blocking on a fifo or a device; none when the path (after
// symbolic links) is not a regular file, cannot be read, or holds more than max_bytes.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// The moment in the system's local time zone (TZ when set).
LocalTime local_time(std::chrono::system_clock::time_point moment);
// Opens an address with the desktop's default handler for it, without waiting.
tl::expected<void, std::string> open_with_default_handler(const std::string& address);
// Replaces a file's bytes so that a reader sees the old file or the new one, never a part: a new
// file beside it (private to the user), flushed to the disk, then renamed over it.
tl::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);
// The same for a file the user named: an existing file keeps its permission bits (a new one gets
// the umask's), a symbolic link at the path stays and the file it points to is replaced, and
// anything but a regular file there is refused before a byte is written.
tl::expected<void, std::string> replace_user_file(const std::filesystem::path& path, std::string_view bytes);
}  // namespace ferrow_core::platform
