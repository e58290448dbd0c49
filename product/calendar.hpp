#pragma once
// The calendar feed: upnext.ics in the data folder, one all-day event per followed series whose
// next episode has a date, rewritten after every episode check and every change of the watchlist.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/time.hpp"
#include "product/store.hpp"

namespace ferrow_core {
struct Core;
class Db;
}

namespace duskreel_lib::calendar {

inline constexpr const char* file_name = "upnext.ics";

struct FeedInfo {
  std::string brand;    // "Duskreel", in the calendar's name
  std::string version;  // in the producer id
  std::string scheme;   // the events' links open the title in the app
};

std::filesystem::path file_in(const std::filesystem::path& data_dir);

// The feed as iCalendar text (CRLF lines, folded at 75 octets); `stamp_ms` is the DTSTAMP of every event.
std::string feed_text(const std::vector<WatchItem>& items, const FeedInfo& info, std::int64_t stamp_ms);

// The feed for the watchlist as it is now, written beside the old one and renamed over it;
// `stamp_ms` is when it was written.
tl::expected<std::filesystem::path, std::string> write_feed_file(ferrow_core::Db& db,
                                                                 const std::filesystem::path& data_dir,
                                                                 const FeedInfo& info,
                                                                 std::int64_t stamp_ms = ferrow_core::now_ms());
// write_feed_file for the running program's database and data folder, stamped by the core's clock.
tl::expected<std::filesystem::path, std::string> write_feed(ferrow_core::Core& core);
// write_feed, with a failure logged as a warning: the watchlist change itself has succeeded.
void refresh_feed(ferrow_core::Core& core);

// A file:// address for an absolute path, every byte outside the unreserved set percent-encoded.
std::string file_uri(const std::filesystem::path& path);

}  // namespace duskreel_lib::calendar
