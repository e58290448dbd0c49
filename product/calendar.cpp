/*
 * Publishes upcoming episodes as an iCalendar file. Stored titles are filtered to series with a
 * real air date, turned into all-day events inside one calendar, written out as text and put in
 * place of the previous file. A mutex covers both reading the list and replacing the file.
 * Failures come back as text, which refresh_feed logs. A separate helper turns a path into a file
 * URI.
 */
#include "product/calendar.hpp"

#include <ctime>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <libical/ical.h>

#include "core/app/app.hpp"
#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/jobs/clock.hpp"
#include "core/os/os.hpp"
#include "product/air_date.hpp"

namespace duskreel_lib::calendar {
namespace {

// Freeing a component also frees the properties and components added to it, so one owner for the
// root is enough.
struct ComponentFree {
  void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

// Calendar text may not hold control characters; a title is one line.
std::string calendar_text(std::string_view text) {
  std::string out = ferrow_core::to_utf8_lossy(text);
  for (char& c : out) {
    // The cast matters where char is signed: the bytes of a letter such as "é" would be negative
    // there and be blanked as control characters. A line break in a title becomes a space.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return out;
}

std::string summary_of(const WatchItem& item) {
  auto summary = fmt::format("{} S{}E{}", item.title, item.next_season.value_or(0), item.next_episode.value_or(0));
  if (item.next_ep_name && !item.next_ep_name->empty())
    summary += fmt::format(" \xE2\x80\x9C{}\xE2\x80\x9D", *item.next_ep_name);
  return calendar_text(summary);
}

// The same series and episode keep their UID across rewrites, so a calendar updates the event. The
// catalogue is part of it, so that a calendar never takes one catalogue's series for another's with
// the same id; the demo catalogue's (and that of rows from before catalogues were told apart) keep
// the form of earlier versions.
std::string uid_of(const WatchItem& item) {
  const auto catalogue =
      item.catalogue.empty() || item.catalogue == "demo" ? std::string() : calendar_text(item.catalogue) + "-";
  // Series 42, season 2, episode 5 gives an id starting "tv-42-s2e5" in the demo catalogue; any
  // other catalogue's name and a hyphen go in front. Changing this form would make calendars see
  // new events instead of updates.
  return fmt::format("{}{}-{}-s{}e{}@duskreel.ferrow", catalogue, item.type, item.tmdb_id,
                     item.next_season.value_or(0), item.next_episode.value_or(0));
}

icaltimetype all_day(const CivilDate& date) {
  // The null date is already marked as a date without a time, which is what makes the event last
  // all day.
  icaltimetype day = icaltime_null_date();
  day.year = date.year;
  day.month = date.month;
  day.day = date.day;
  return day;
}

icaltimetype utc_time(std::int64_t ms) {
  // Milliseconds are cut to whole seconds; the 0 says that the value has a time of day.
  return icaltime_from_timet_with_zone(static_cast<time_t>(ms / 1000), 0, icaltimezone_get_utc_timezone());
}

Component event_of(const WatchItem& item, const CivilDate& date, const FeedInfo& info, std::int64_t stamp_ms) {
  Component event(icalcomponent_new(ICAL_VEVENT_COMPONENT));
  // The event takes over each property added to it, so none of them is freed here.
  icalcomponent_add_property(event.get(), icalproperty_new_uid(uid_of(item).c_str()));
  icalcomponent_add_property(event.get(), icalproperty_new_dtstamp(utc_time(stamp_ms)));
  auto start = all_day(date);
  auto end = start;
  // The end of an all-day event is exclusive, so a single day ends on the next one. The adjustment
  // carries over months: 2025-01-31 ends on 2025-02-01.
  icaltime_adjust(&end, 1, 0, 0, 0);
  icalcomponent_add_property(event.get(), icalproperty_new_dtstart(start));
  icalcomponent_add_property(event.get(), icalproperty_new_dtend(end));
  icalcomponent_add_property(event.get(), icalproperty_new_summary(summary_of(item).c_str()));
  const auto link = fmt::format("{}://title?type={}&id={}", info.scheme, item.type, item.tmdb_id);
  icalcomponent_add_property(event.get(), icalproperty_new_url(link.c_str()));
  // An episode is a reminder, not a meeting: it does not make the day busy.
  icalcomponent_add_property(event.get(), icalproperty_new_transp(ICAL_TRANSP_TRANSPARENT));
  return event;
}

Component calendar_of(const FeedInfo& info) {
  Component calendar(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
  const auto producer = fmt::format("-//Ferrow//{} {}//EN", info.brand, info.version);
  icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(producer.c_str()));
  icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar.get(), icalproperty_new_calscale("GREGORIAN"));
  icalcomponent_add_property(calendar.get(), icalproperty_new_method(ICAL_METHOD_PUBLISH));
  icalproperty* name = icalproperty_new_x(fmt::format("{} \xE2\x80\x94 Up next", info.brand).c_str());
  // The constructor of an X property takes just the value, so the name under which calendars look
  // for the title is set separately.
  icalproperty_set_x_name(name, "X-WR-CALNAME");
  icalcomponent_add_property(calendar.get(), name);
  return calendar;
}

std::string text_of(icalcomponent* component) {
  // The _r form returns a buffer that belongs to the caller, hence the copy and the free. An empty
  // result stands for failure.
  char* text = icalcomponent_as_ical_string_r(component);
  if (!text) return {};
  std::string out(text);
  icalmemory_free_buffer(text);
  return out;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// Two writers (a check and a command) must not leave the older list as the last word.
std::mutex write_mutex;

}  // namespace

std::filesystem::path file_in(const std::filesystem::path& data_dir) { return data_dir / file_name; }

std::string feed_text(const std::vector<WatchItem>& items, const FeedInfo& info, std::int64_t stamp_ms) {
  auto calendar = calendar_of(info);
  for (const auto& item : items) {
    if (item.type != "tv" || !item.next_air_date) continue;
    const auto date = parse_air_date(*item.next_air_date);
    if (!date) continue;  // "TBA" and the like: no day to put it on
    // release() hands the event to the calendar, which frees it later; keeping ownership here
    // would free it twice.
    icalcomponent_add_component(calendar.get(), event_of(item, *date, info, stamp_ms).release());
  }
  return text_of(calendar.get());
}

tl::expected<std::filesystem::path, std::string> write_feed(ferrow_core::Core& core) {
  return write_feed_file(*core.db, core.data_dir, {core.info.brand, core.info.version, core.info.scheme},
                         core.clock->now_ms());
}

tl::expected<std::filesystem::path, std::string> write_feed_file(ferrow_core::Db& db,
                                                                 const std::filesystem::path& data_dir,
                                                                 const FeedInfo& info, std::int64_t stamp_ms) {
  // Taken before the list is read, not just before the write. Otherwise one writer could read, a
  // second read and write a newer list, and the first then overwrite it.
  std::lock_guard lock(write_mutex);
  const auto text = feed_text(store::list(db), info, stamp_ms);
  const auto path = file_in(data_dir);
  // A feed without episodes still has its calendar header, so empty text means that the conversion
  // failed.
  if (text.empty()) return tl::unexpected(std::string("the calendar could not be written as text"));
  if (auto written = ferrow_core::platform::replace_file(path, text); !written) return tl::unexpected(written.error());
  return path;
}

// For callers that can go on without the feed: a failure ends as a warning in the log.
void refresh_feed(ferrow_core::Core& core) {
  if (auto written = write_feed(core); !written)
    ferrow_core::log::get("duskreel_lib")->warn("calendar feed: {}", written.error());
}

std::string file_uri(const std::filesystem::path& path) {
  std::string uri = "file://";
  // Works byte by byte, unsigned so that each escape has two digits: a space becomes %20 and a
  // UTF-8 "é" %C3%A9. Slashes stay, as they separate the parts of the path.
  for (unsigned char c : path.string()) {
    if (unreserved(c)) uri += static_cast<char>(c);
    else uri += fmt::format("%{:02X}", c);
  }
  return uri;
}

}  // namespace duskreel_lib::calendar
