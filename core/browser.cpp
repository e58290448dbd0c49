#include "core/browser.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/http.hpp"
#include "core/lib.hpp"
#include "core/platform/os.hpp"

namespace ferrow_core {
namespace browser {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// How each kind is realised on this platform.
struct KindInfo {
  std::string_view name;                   // the JSON form
  std::string_view program;                // how texts name the program
  std::array<std::string_view, 2> commands;  // looked up on PATH, in this order
  std::string_view install_path;           // the fixed install location, below the root
  std::string_view user_data;              // the user-data folder, below the configuration folder
};

constexpr KindInfo chrome_info{"chrome", "google-chrome", {"google-chrome-stable", "google-chrome"},
                               "opt/google/chrome/chrome", "google-chrome"};
constexpr KindInfo edge_info{"edge", "microsoft-edge", {"microsoft-edge-stable", "microsoft-edge"},
                             "opt/microsoft/msedge/msedge", "microsoft-edge"};

const KindInfo& info(Kind kind) { return kind == Kind::chrome ? chrome_info : edge_info; }

// A whole file, or none when it cannot be read.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::error_code error;
  const auto size = fs::file_size(path, error);
  std::string text(error ? 0 : size, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // The file may have grown since its size was taken.
  char more[4096];
  while (in && in.read(more, sizeof more).gcount() > 0) text.append(more, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return text;
}

// A file read as JSON; discarded when it is missing, unreadable or not JSON.
json read_json(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return json(json::value_t::discarded);
  return json::parse(*text, nullptr, false);
}

// The value at a path of object members, or null when some step is not an object member.
const json* member_at(const json& value, std::initializer_list<std::string_view> keys) {
  const json* at = &value;
  for (auto key : keys) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

// The entries of a folder in the order the file system lists them; empty when it cannot be listed.
std::vector<fs::path> list_folder(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) out.push_back(it->path());
  return out;
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// A profile folder name from "Local State" must name a folder right inside the user-data folder.
bool plain_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// --- a fast, validating reader for the large preference files ---

constexpr std::uint64_t repeat(std::uint8_t byte) { return 0x0101010101010101ULL * byte; }
constexpr std::uint64_t high_bits = repeat(0x80);

// Flags the bytes of w below n (n <= 128). Borrows can flag bytes above a flagged one, so only
// the lowest flag is exact; the callers look at the lowest only.
constexpr std::uint64_t bytes_below(std::uint64_t w, std::uint8_t n) { return (w - repeat(n)) & ~w & high_bits; }
constexpr std::uint64_t bytes_equal(std::uint64_t w, std::uint8_t c) { return bytes_below(w ^ repeat(c), 1); }
constexpr bool little_endian = std::endian::native == std::endian::little;

// Accepts exactly the texts that nlohmann::json::parse accepts, without building values: a DOM
// of a megabyte of preferences costs two orders of magnitude more than reading the file.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {
    if (text.starts_with("\xEF\xBB\xBF")) p_ += 3;  // the reference reader skips a byte-order mark
  }

  bool at_end() {
    skip_space();
    return p_ == end_;
  }

  // Reads one value, keeping its text.
  bool value_text(std::string_view& text) {
    skip_space();
    const char* start = p_;
    if (!skip_value()) return false;
    text = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  // Reads one value of any kind. Iterative, so that deep nesting cannot exhaust the stack.
  bool skip_value() {
    closers_.clear();
    for (;;) {
      skip_space();
      if (p_ == end_) return false;
      switch (*p_) {
        case '{':
          ++p_;
          if (next_is('}')) break;
          closers_.push_back('}');
          if (!member_key()) return false;
          continue;
        case '[':
          ++p_;
          if (next_is(']')) break;
          closers_.push_back(']');
          continue;
        case '"':
          if (!string()) return false;
          break;
        case 't':
          if (!word("true")) return false;
          break;
        case 'f':
          if (!word("false")) return false;
          break;
        case 'n':
          if (!word("null")) return false;
          break;
        default:
          if (!number()) return false;
      }
      // After a value: close what ends here, then go on with the next element or member.
      for (;;) {
        if (closers_.empty()) return true;
        skip_space();
        if (p_ == end_) return false;
        if (*p_ == closers_.back()) {
          ++p_;
          closers_.pop_back();
          continue;
        }
        if (*p_++ != ',') return false;
        if (closers_.back() == '}' && !member_key()) return false;
        break;
      }
    }
  }

  // Reads an object, handing each decoded key to on_member, which reads the member's value.
  // A value of another kind is read and passed over.
  template <typename OnMember>
  bool object(OnMember&& on_member) {
    skip_space();
    if (p_ == end_ || *p_ != '{') return skip_value();
    ++p_;
    if (next_is('}')) return true;
    std::string decoded;
    for (;;) {
      skip_space();
      std::string_view key;
      if (p_ == end_ || *p_ != '"' || !string(&key, &decoded)) return false;
      if (!next_is(':') || !on_member(key)) return false;
      if (next_is('}')) return true;
      if (!next_is(',')) return false;
    }
  }

 private:
  void skip_space() {
    if (p_ < end_ && static_cast<unsigned char>(*p_) > ' ') return;
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Moves past c after optional space; false, without moving past anything else, when c is not next.
  bool next_is(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool member_key() {
    skip_space();
    return p_ < end_ && *p_ == '"' && string() && next_is(':');
  }

  bool word(std::string_view text) {
    if (static_cast<std::size_t>(end_ - p_) < text.size() || std::memcmp(p_, text.data(), text.size()) != 0) return false;
    p_ += text.size();
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  void skip_digits() {
    if constexpr (little_endian) {
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        const std::uint64_t x = w ^ repeat('0');
        // A digit leaves x below 10; anything else reaches the high bit.
        if (const std::uint64_t other = ((x + repeat(0x7F - 9)) | x) & high_bits) {
          p_ += std::countr_zero(other) / 8;
          return;
        }
        p_ += 8;
      }
    }
    while (p_ < end_ && digit(*p_)) ++p_;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, whose value must not overflow a double.
  bool number() {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_ || !digit(*p_)) return false;
    if (*p_ == '0') ++p_;
    else skip_digits();
    const auto integer_digits = p_ - start;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      skip_digits();
    }
    long exponent = 0;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      bool negative = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) negative = *p_++ == '-';
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ < end_ && digit(*p_)) exponent = std::min(exponent * 10 + (*p_++ - '0'), 1000000L);
      if (negative) exponent = -exponent;
    }
    // Far below 1e308 nothing overflows; only near it is the exact value needed.
    return integer_digits + exponent < 300 || !overflows(std::string_view(start, static_cast<std::size_t>(p_ - start)));
  }

  // Whether a number's value lies beyond the largest double (the reference reader refuses it);
  // a value too small for a double is accepted as zero.
  static bool overflows(std::string_view text) {
    double value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc::result_out_of_range) return false;
    // Out of range either way: it overflowed when its leading digit stands at a positive power of ten.
    const auto e = text.find_first_of("eE");
    const auto mantissa = text.substr(0, e);
    const auto first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return false;
    const auto dot = std::min(mantissa.find('.'), mantissa.size());
    long long order = first < dot ? static_cast<long long>(dot - first) : -static_cast<long long>(first - dot);
    if (e != std::string_view::npos) {
      auto exponent = text.substr(e + 1);
      const bool negative = exponent.starts_with('-');
      if (negative || exponent.starts_with('+')) exponent.remove_prefix(1);
      long long magnitude = 0;
      for (char c : exponent) magnitude = std::min(magnitude * 10 + (c - '0'), 1LL << 40);
      order += negative ? -magnitude : magnitude;
    }
    return order > 0;
  }

  // A string from its opening quote. With `text` the decoded content is handed back, pointing into
  // the input when it holds no escape, else into `decoded`.
  bool string(std::string_view* text = nullptr, std::string* decoded = nullptr) {
    const char* start = ++p_;
    bool escaped = false;
    for (;;) {
      skip_plain();
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c == '\\') {
        escaped = true;
        if (!escape()) return false;
      } else if (c < 0x20 || !utf8()) {
        return false;
      }
    }
    const std::string_view raw(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    if (!text) return true;
    if (!escaped) {
      *text = raw;
      return true;
    }
    auto value = json::parse(std::string_view(start - 1, raw.size() + 2), nullptr, false);
    if (!value.is_string()) return false;
    *decoded = value.get<std::string>();
    *text = *decoded;
    return true;
  }

  // Moves to the next quote, backslash, control byte or non-ASCII byte inside a string.
  void skip_plain() {
#if defined(__SSE2__)
    while (end_ - p_ >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      // Signed bytes: below 0x20 covers both control bytes and bytes from 0x80 up.
      const __m128i stop = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
          _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
      if (const int mask = _mm_movemask_epi8(stop)) {
        p_ += std::countr_zero(static_cast<unsigned>(mask));
        return;
      }
      p_ += 16;
    }
#endif
    if constexpr (little_endian) {
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        if (const std::uint64_t stop = (w & high_bits) | bytes_below(w, 0x20) | bytes_equal(w, '"') | bytes_equal(w, '\\')) {
          p_ += std::countr_zero(stop) / 8;
          return;
        }
        p_ += 8;
      }
    }
    while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20 &&
           static_cast<unsigned char>(*p_) < 0x80)
      ++p_;
  }

  int hex4() {
    if (end_ - p_ < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      value <<= 4;
      if (digit(c)) value |= c - '0';
      else if (c >= 'a' && c <= 'f') value |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') value |= c - 'A' + 10;
      else return -1;
    }
    return value;
  }

  // An escape from its backslash; a high surrogate must be followed by an escaped low one.
  bool escape() {
    if (++p_ == end_) return false;
    switch (*p_++) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
      case 'u': break;
      default: return false;
    }
    const int unit = hex4();
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    if (unit < 0xD800 || unit > 0xDBFF) return true;
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
    p_ += 2;
    const int low = hex4();
    return low >= 0xDC00 && low <= 0xDFFF;
  }

  // One UTF-8 sequence of two to four bytes as RFC 3629 allows: no overlong forms, no surrogates,
  // nothing above U+10FFFF.
  bool utf8() {
    const auto left = end_ - p_;
    const auto at = [this](int i) { return static_cast<unsigned char>(p_[i]); };
    const auto follows = [&](int n) {
      for (int i = 1; i < n; ++i) {
        if ((at(i) & 0xC0) != 0x80) return false;
      }
      return true;
    };
    const unsigned char c = at(0);
    int length = 0;
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c >= 0xE0 && c <= 0xEF) length = 3;
    else if (c >= 0xF0 && c <= 0xF4) length = 4;
    if (length == 0 || left < length || !follows(length)) return false;
    if ((c == 0xE0 && at(1) < 0xA0) || (c == 0xED && at(1) > 0x9F) || (c == 0xF0 && at(1) < 0x90) ||
        (c == 0xF4 && at(1) > 0x8F))
      return false;
    p_ += length;
    return true;
  }

  const char* p_;
  const char* end_;
  std::vector<char> closers_;  // what closes each open container of skip_value
};

// --- extension detection ---

bool disabled(const ExtensionEntry& entry) {
  if (entry.state.is_number_integer() && entry.state.get<std::int64_t>() == 0) return true;
  const auto& reasons = entry.disable_reasons;
  if (reasons.is_array()) return !reasons.empty();
  if (reasons.is_number_unsigned()) return reasons.get<std::uint64_t>() != 0;
  if (reasons.is_number_integer()) return reasons.get<std::int64_t>() > 0;
  return false;
}

// `first_install_time` counts microseconds since 1601-01-01 UTC in decimal text.
std::optional<std::int64_t> install_time(const ExtensionEntry& entry) {
  constexpr std::uint64_t epoch_1970_us = 11644473600000000ULL;
  if (!entry.first_install_time.is_string()) return std::nullopt;
  std::string_view text = entry.first_install_time.get_ref<const std::string&>();
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{}) return std::nullopt;
  if (value <= epoch_1970_us) return std::nullopt;
  // Whole milliseconds first, then the epoch shift: no floating point, no rounding.
  return static_cast<std::int64_t>(value / 1000) - static_cast<std::int64_t>(epoch_1970_us / 1000);
}

std::int64_t installed_at(const ExtensionEntry* entry, const fs::path& folder) {
  if (entry) {
    if (auto time = install_time(*entry)) return *time;
  }
  return platform::creation_time_ms(folder).value_or(0);
}

bool manifest_matches(const fs::path& folder, std::string_view needle) {
  const auto manifest = read_json(folder / "manifest.json");
  const json* url = member_at(manifest, {"chrome_settings_overrides", "search_provider", "search_url"});
  return url && url->is_string() && url->get_ref<const std::string&>().find(needle) != std::string::npos;
}

// "Preferences" and then "Secure Preferences": an entry of the second replaces the first's.
ExtensionSettings settings_table(const fs::path& profile_dir) {
  ExtensionSettings table;
  for (const char* file : {"Preferences", "Secure Preferences"}) {
    const auto text = read_file(profile_dir / file);
    if (!text) continue;
    auto entries = read_extension_settings(*text);
    if (!entries) continue;
    for (auto& [id, entry] : *entries) table.insert_or_assign(id, std::move(entry));
  }
  return table;
}

std::optional<Detection> installed_extension(const fs::path& profile_dir, const ExtensionSettings& table,
                                             std::string_view needle) {
  for (const auto& id_folder : list_folder(profile_dir / "Extensions")) {
    const auto it = table.find(id_folder.filename().string());
    const ExtensionEntry* entry = it == table.end() ? nullptr : &it->second;
    for (const auto& version_folder : list_folder(id_folder)) {
      if (!manifest_matches(version_folder, needle)) continue;
      if (entry && disabled(*entry)) continue;
      return Detection{true, installed_at(entry, version_folder)};
    }
  }
  return std::nullopt;
}

std::optional<Detection> unpacked_extension(const ExtensionSettings& table, std::string_view needle) {
  for (const auto& [id, entry] : table) {
    if (!entry.path.is_string()) continue;
    const fs::path folder(entry.path.get_ref<const std::string&>());
    if (!folder.is_absolute() || !manifest_matches(folder, needle) || disabled(entry)) continue;
    return Detection{true, installed_at(&entry, folder)};
  }
  return std::nullopt;
}

BrowserProfile make_profile(Kind kind, const fs::path& user_data, const std::string& dir, const json& local_state,
                            const std::string& last_used, std::string_view host) {
  BrowserProfile profile;
  profile.browser = kind;
  profile.dir = dir;
  const json* name = member_at(local_state, {"profile", "info_cache", dir, "name"});
  profile.name = name && name->is_string() ? name->get<std::string>() : dir;
  profile.last_used = dir == last_used;
  const auto detection = detect_extension(user_data / dir, host);
  profile.has_ext = detection.found;
  profile.installed_at = detection.installed_at;
  return profile;
}

// The profile folders that "Local State" lists, else "Default" when that folder exists.
std::vector<std::string> profile_folders(const json& local_state, const fs::path& user_data) {
  std::vector<std::string> out;
  const json* cache = member_at(local_state, {"profile", "info_cache"});
  if (cache && cache->is_object() && !cache->empty()) {
    for (const auto& [dir, entry] : cache->items()) out.push_back(dir);  // ascending byte order
  } else if (is_folder(user_data / "Default")) {
    out.push_back("Default");
  }
  return out;
}

}  // namespace

std::string_view kind_name(Kind kind) { return info(kind).name; }

std::optional<Kind> kind_from_name(std::string_view name) {
  if (name == chrome_info.name) return Kind::chrome;
  if (name == edge_info.name) return Kind::edge;
  return std::nullopt;
}

nlohmann::ordered_json BrowserProfile::to_json() const {
  nlohmann::ordered_json out;
  out["browser"] = kind_name(browser);
  out["dir"] = dir;
  out["name"] = name;
  out["lastUsed"] = last_used;
  out["hasExt"] = has_ext;
  out["installedAt"] = installed_at;
  return out;
}

nlohmann::ordered_json BrowserStatus::to_json() const {
  nlohmann::ordered_json out;
  out["chrome"] = chrome;
  out["edge"] = edge;
  out["profiles"] = nlohmann::ordered_json::array();
  for (const auto& profile : profiles) out["profiles"].push_back(profile.to_json());
  return out;
}

Places Places::from_environment() {
  Places places;
  if (const char* path = std::getenv("PATH")) places.search_path = path;
  if (auto config = platform::config_dir()) places.config_dir = *config;
  return places;
}

std::string service_host(std::string_view base_url) {
  while (base_url.starts_with("https://")) base_url.remove_prefix(8);
  while (base_url.starts_with("http://")) base_url.remove_prefix(7);
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url);
}

std::optional<fs::path> find_browser(Kind kind, const Places& places) {
  const auto& kind_info = info(kind);
  for (auto command : kind_info.commands) {
    if (auto found = platform::find_executable(command, places.search_path)) return found;
  }
  const auto installed = places.root / kind_info.install_path;
  std::error_code error;
  if (fs::is_regular_file(installed, error)) return installed;
  return std::nullopt;
}

std::vector<BrowserProfile> scan_profiles(Kind kind, const Places& places, std::string_view host) {
  if (!places.config_dir) return {};
  const auto user_data = *places.config_dir / info(kind).user_data;
  const auto local_state = read_json(user_data / "Local State");
  const json* last_used_value = member_at(local_state, {"profile", "last_used"});
  const std::string last_used =
      last_used_value && last_used_value->is_string() ? last_used_value->get<std::string>() : "Default";

  std::vector<BrowserProfile> profiles;
  for (const auto& dir : profile_folders(local_state, user_data)) {
    if (!plain_folder_name(dir) || !is_folder(user_data / dir)) continue;
    profiles.push_back(make_profile(kind, user_data, dir, local_state, last_used, host));
  }
  std::stable_sort(profiles.begin(), profiles.end(), [](const BrowserProfile& a, const BrowserProfile& b) {
    if (a.has_ext != b.has_ext) return a.has_ext;
    if (a.last_used != b.last_used) return a.last_used;
    return a.dir < b.dir;
  });
  return profiles;
}

Detection detect_extension(const fs::path& profile_dir, std::string_view host) {
  const auto table = settings_table(profile_dir);
  const auto needle = fmt::format("://{}/", host);
  if (auto found = installed_extension(profile_dir, table, needle)) return *found;
  if (auto found = unpacked_extension(table, needle)) return *found;
  return {};
}

BrowserStatus browser_status(const Places& places, std::string_view host) {
  BrowserStatus status;
  status.chrome = find_browser(Kind::chrome, places).has_value();
  status.edge = find_browser(Kind::edge, places).has_value();
  status.profiles = scan_profiles(Kind::chrome, places, host);
  auto edge_profiles = scan_profiles(Kind::edge, places, host);
  status.profiles.insert(status.profiles.end(), std::make_move_iterator(edge_profiles.begin()),
                         std::make_move_iterator(edge_profiles.end()));
  return status;
}

tl::expected<void, std::string> browser_open(Kind kind, const std::optional<std::string>& profile,
                                             const std::string& url, const Places& places) {
  if (!url.empty() && !url.starts_with("https://")) return tl::unexpected(std::string("only https links"));
  // The profile goes into one option of the browser's command line: it must stay a plain folder
  // name (a NUL would silently cut the argument short).
  if (profile && (profile->empty() || profile->starts_with('-') ||
                  profile->find_first_of(std::string_view("\"/\\\0", 4)) != std::string::npos))
    return tl::unexpected(std::string("bad profile"));
  const auto program = find_browser(kind, places);
  if (!program) return tl::unexpected(fmt::format("{} is not installed", info(kind).program));
  std::vector<std::string> args;
  if (profile) args.push_back("--profile-directory=" + *profile);
  if (!url.empty()) args.push_back(url);
  return platform::spawn_detached(*program, args);
}

std::optional<ExtensionSettings> read_extension_settings(std::string_view text) {
  JsonReader reader(text);
  ExtensionSettings table;
  const auto member_value = [&reader](json& slot) {
    std::string_view raw;
    if (!reader.value_text(raw)) return false;
    slot = json::parse(raw, nullptr, false);
    return !slot.is_discarded();
  };
  const auto entry_members = [&](ExtensionEntry& entry) {
    return [&](std::string_view key) {
      if (key == "state") return member_value(entry.state);
      if (key == "disable_reasons") return member_value(entry.disable_reasons);
      if (key == "first_install_time") return member_value(entry.first_install_time);
      if (key == "path") return member_value(entry.path);
      return reader.skip_value();
    };
  };
  // A later member of the same name replaces an earlier one, as in the reference reader.
  const auto settings_members = [&](std::string_view id) {
    auto& entry = table.insert_or_assign(std::string(id), ExtensionEntry{}).first->second;
    return reader.object(entry_members(entry));
  };
  const auto extensions_members = [&](std::string_view key) {
    if (key != "settings") return reader.skip_value();
    table.clear();
    return reader.object(settings_members);
  };
  const auto root_members = [&](std::string_view key) {
    if (key != "extensions") return reader.skip_value();
    table.clear();
    return reader.object(extensions_members);
  };
  if (!reader.object(root_members) || !reader.at_end()) return std::nullopt;
  return table;
}

}  // namespace browser

template <>
tl::expected<browser::Kind, std::string> decode(const nlohmann::json& value) {
  auto name = decode<std::string>(value);
  if (!name) return tl::unexpected(name.error());
  if (auto kind = browser::kind_from_name(*name)) return *kind;
  return tl::unexpected(fmt::format("unknown variant `{}`, expected `chrome` or `edge`", *name));
}

namespace {

Answer browser_status_command(const Call& call) {
  FERROW_TRY(core, call.core());
  const auto host = browser::service_host(core->http->base());
  return browser::browser_status(browser::Places::from_environment(), host).to_json();
}

Answer browser_open_command(const Call& call) {
  FERROW_TRY(kind, call.arg<browser::Kind>("browser"));
  FERROW_TRY(profile, call.optional_arg<std::string>("profile"));
  FERROW_TRY(url, call.arg<std::string>("url"));
  if (auto opened = browser::browser_open(kind, profile, url, browser::Places::from_environment()); !opened)
    return tl::unexpected(opened.error());
  return nullptr;
}

}  // namespace

CommandTable browser_commands() {
  CommandTable table;
  table.add("browser_status", CommandKind::blocking, browser_status_command)
      .add("browser_open", CommandKind::sync, browser_open_command);
  return table;
}

}  // namespace ferrow_core
