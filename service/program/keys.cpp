/*
 * Loads a secret from a file after checking who owns it and who else may touch it. read_key_file
 * passes private_to_user to read_small_file, which runs it on the opened file before reading, then
 * trims the content and checks its characters. The error messages name the file but never quote
 * its content.
 */
#include "service/program/keys.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "service/program/files.hpp"

namespace duskreel_service {
namespace {

constexpr std::size_t kKeyFileLimit = 16 * 1024;  // a token is a few hundred bytes

// Root gets no exception: the owner must be the effective user. 0600 and 0400 pass.
tl::expected<void, std::string> private_to_user(const std::filesystem::path& path, const struct stat& info) {
  const auto mode = static_cast<unsigned>(info.st_mode & 07777);
  if (info.st_uid != ::geteuid())
    return tl::unexpected(fmt::format("the key file {} belongs to another user (uid {}); it must be yours",
                                      path.string(), info.st_uid));
  // Tested before the wider mask below so that the message can be more exact: 0640 is "readable by
  // others", while 0620 gets past this and is "open to others".
  if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0)
    return tl::unexpected(fmt::format("the key file {} is readable by others (mode {:04o}); run chmod 600 {}",
                                      path.string(), mode, path.string()));
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return tl::unexpected(fmt::format("the key file {} is open to others (mode {:04o}); run chmod 600 {}",
                                      path.string(), mode, path.string()));
  return {};
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// For text of blanks alone, `first` is the end and `last` the beginning, so the comparison yields
// an empty key instead of an inverted range.
std::string trimmed(const std::string& text) {
  const auto first = std::find_if_not(text.begin(), text.end(), is_blank);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), is_blank).base();
  return first < last ? std::string(first, last) : std::string();
}

// A key goes into a header line: visible ASCII only, nothing that could end or split that line.
bool printable(const std::string& key) {
  return std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && c < '\x7f'; });
}

}  // namespace

tl::expected<std::string, std::string> read_key_file(const std::filesystem::path& path) {
  auto content = read_small_file(path, kKeyFileLimit,
                                 [&path](const struct stat& info) { return private_to_user(path, info); });
  if (!content) return tl::unexpected(content.error());
  // Trimming comes before the character check, which would otherwise refuse the line break that
  // editors leave at the end of a file.
  std::string key = trimmed(*content);
  if (key.empty()) return tl::unexpected(fmt::format("the key file {} is empty", path.string()));
  if (!printable(key))
    return tl::unexpected(fmt::format("the key file {} holds more than a key (spaces, control or non-ASCII characters)",
                                      path.string()));
  return key;
}

}  // namespace duskreel_service
