#pragma once
// Small files of the service's own (its configuration, its authority): written whole or not at all.
#include <sys/types.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace duskreel_service {

// Replaces `path` through a temporary file beside it, so that a reader sees the old content or
// the new, never a part. The file gets `mode` whatever the umask.
tl::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                      mode_t mode);

// A folder (and its parents) that only its owner can enter when it is new.
tl::expected<void, std::string> make_private_folder(const std::filesystem::path& path);

// What a reader demands of a file before it reads it (its owner, its mode), from the status of the
// file it opened, not of whatever the path names a moment later.
using FileCheck = std::function<tl::expected<void, std::string>(const struct stat&)>;

// A regular file of at most `limit` bytes, read without blocking on a pipe or a device.
tl::expected<std::string, std::string> read_small_file(const std::filesystem::path& path, std::size_t limit,
                                                       const FileCheck& check = {});

}  // namespace duskreel_service
