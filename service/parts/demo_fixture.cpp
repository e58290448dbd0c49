// The fixture catalogue: invented titles with enough variety for every screen
// (missing posters, no streaming, many rent offers, shared ids across kinds,
// series airing today, tomorrow, later, in the past or not at all).
#include "service/parts/demo_catalogue.hpp"

#include <fmt/format.h>

namespace duskreel_service {

// Each row pairs a slug with the name shown for it. A title's stream list holds slugs, which
// details turns into names through provider_name: "corvid" is shown as "Corvid+". A slug used by a
// title but absent here would drop out of the details answer without an error, so add the provider
// before the title that uses it. The slug also becomes part of the logo address. Rent lists hold
// names rather than slugs, which is why Reelshop or Cinemart need no row.
std::vector<Provider> fixture_providers() {
  return {
    {"streamly", "Streamly"}, {"nightbox", "Nightbox"}, {"corvid", "Corvid+"},
    {"marquee", "Marquee"},   {"peakflix", "Peakflix"}, {"lumen", "Lumen TV"},
  };
}

namespace {

// The named fields must follow the order in which Title declares them, or the code does not
// compile; has_link, for example, has to come before trend. A field left out keeps the default
// from the struct, so a film without a trend value has rank 0 and stays off the trending list. The
// ranks are shared with series(): together the two lists use 1 to 22 once each. A new entry needs
// a rank of its own, because trending does not settle ties.
std::vector<Title> films() {
  // Some entries hold a particular case, and editing them loses it. Movies 105 and 117 can be
  // rented but not streamed, which makes site_row call them products. Movie 124 has no year, so
  // its site detail is just "Movie"; with no genres or moods it is also never picked for a mood,
  // and similar finds nothing for it. Movie 120 and series 216 differ in name only by case, so a
  // search for "paper moons" gives both, the film first.
  return {
    {.type = "movie", .id = 101, .title = "The Quiet Heist", .year = "2019", .rating = 7.6,
     .genres = {"Crime", "Thriller"}, .runtime = 118,
     .overview = "A retired safecracker is pulled into one last job inside a silent-disco museum gala.",
     .moods = {"thrill", "drama"}, .stream = {"streamly"}, .rent = {"Reelshop", "Cinemart"}, .trend = 1},
    {.type = "movie", .id = 102, .title = "Salt Flats Summer", .year = "2021", .rating = 6.9,
     .genres = {"Comedy", "Romance"}, .runtime = 104,
     .overview = "Two rival land-speed hobbyists share a motel wall and, eventually, a dream.",
     .moods = {"laugh", "feelgood"}, .stream = {"nightbox"}, .rent = {"Reelshop"}, .trend = 4},
    {.type = "movie", .id = 103, .title = "Kingdom of Ash", .year = "2017", .rating = 8.1,
     .genres = {"Fantasy", "Adventure"}, .runtime = 162,
     .overview = "A disgraced cartographer guides an exiled queen across a continent of volcanoes.",
     .moods = {"epic", "thrill"}, .stream = {"corvid"}, .rent = {"Cinemart", "Frameport"},
     .has_link = false, .trend = 2},
    {.type = "movie", .id = 104, .title = "Grandpa's Rocket", .year = "2022", .rating = 7.2,
     .genres = {"Family", "Comedy", "Animation"}, .runtime = 92,
     .overview = "A retired engineer and his granddaughter build a rocket out of the garden shed.",
     .moods = {"family", "laugh"}, .stream = {"marquee"}, .trend = 6},
    {.type = "movie", .id = 105, .title = "The Long Table", .year = "2018", .rating = 7.9,
     .genres = {"Drama"}, .runtime = 131,
     .overview = "Five siblings, one farmhouse and the last harvest dinner before it is sold.",
     .moods = {"drama", "feelgood"},
     .rent = {"Reelshop", "Cinemart", "Frameport", "Rentaroo", "Playbarn"}},
    {.type = "movie", .id = 106, .title = "Midnight at the Aquarium", .year = "2020", .rating = 6.4,
     .genres = {"Horror", "Mystery"}, .runtime = 99,
     .overview = "A night guard notices the fish are watching the visitors, not the other way round.",
     .moods = {"thrill"}, .stream = {"peakflix"}, .trend = 11},
    {.type = "movie", .id = 107, .title = "Captain Marigold", .year = "2016", .rating = 7.0,
     .genres = {"Action", "Adventure"}, .runtime = 124,
     .overview = "A flower-shop owner with a secret past defends her seaside town from smugglers.",
     .moods = {"epic", "family"}, .stream = {"streamly", "marquee"}, .rent = {"Playbarn"}},
    {.type = "movie", .id = 108, .title = "Two Left Feet", .year = "2023", .rating = 6.6,
     .genres = {"Comedy", "Music"}, .runtime = 101,
     .overview = "An accountant enters a tango contest to win back the office parking space.",
     .moods = {"laugh", "feelgood"}, .stream = {"nightbox"}, .trend = 9},
    {.type = "movie", .id = 109, .title = "The Cartographer's Daughter", .year = "2015", .rating = 8.0,
     .genres = {"Drama", "History"}, .runtime = 140,
     .overview = "In 1760 a young woman finishes her father's map of a coast nobody else will sail.",
     .moods = {"drama", "epic"}, .stream = {"corvid"}, .rent = {"Frameport"}},
    {.type = "movie", .id = 110, .title = "Café Nocturne", .year = "2021", .rating = 7.3,
     .genres = {"Romance", "Drama"}, .runtime = 110,
     .overview = "A night-shift pianist and a pastry chef trade notes across one Paris winter.",
     .moods = {"feelgood", "drama"}, .stream = {"lumen"}, .trend = 14},
    {.type = "movie", .id = 111, .title = "Sled Dogs of Nome Street", .year = "2018", .rating = 7.1,
     .genres = {"Family", "Adventure"}, .runtime = 96,
     .overview = "A kid and a retired racing team carry medicine through a snowed-in valley.",
     .moods = {"family", "feelgood"}, .stream = {"marquee"}},
    {.type = "movie", .id = 112, .title = "Static", .year = "2022", .rating = 6.2,
     .genres = {"Horror", "Thriller"}, .runtime = 94,
     .overview = "A late-night radio host takes a call from a listener who has not been born yet.",
     .moods = {"thrill"}, .stream = {"peakflix"}, .rent = {"Rentaroo"}},
    {.type = "movie", .id = 113, .title = "The Bellhop Affair", .year = "2014", .rating = 7.4,
     .genres = {"Comedy", "Crime"}, .runtime = 105,
     .overview = "A hotel porter is mistaken for a jewel thief and decides to play along.",
     .moods = {"laugh", "thrill"}, .stream = {"streamly"}, .trend = 16},
    {.type = "movie", .id = 114, .title = "Iron Meridian", .year = "2020", .rating = 7.8,
     .genres = {"Action", "Science Fiction"}, .runtime = 147,
     .overview = "Engineers on an orbital railway race to stop it from falling back to Earth.",
     .moods = {"epic", "thrill"}, .stream = {"corvid", "peakflix"}, .rent = {"Cinemart"}, .trend = 3},
    {.type = "movie", .id = 115, .title = "Bread & Circuses", .year = "2019", .rating = 6.8,
     .genres = {"Comedy", "Drama"}, .runtime = 112,
     .overview = "A failing bakery hires out-of-work clowns, and the town finally shows up.",
     .moods = {"laugh", "drama"}, .stream = {"nightbox"}},
    {.type = "movie", .id = 116, .title = "Little Lighthouse", .year = "2023", .rating = 7.5,
     .genres = {"Animation", "Family"}, .runtime = 88,
     .overview = "The smallest lighthouse on the coast keeps a lost ferry safe through a storm.",
     .moods = {"family", "feelgood"}, .stream = {"marquee", "lumen"}, .trend = 8},
    {.type = "movie", .id = 117, .title = "Winter Regatta", .year = "2013", .rating = 7.0,
     .genres = {"Drama", "Sport"}, .runtime = 121,
     .overview = "An ice-sailing crew of misfits takes on the champions on a frozen lake.",
     .moods = {"drama", "epic"}, .rent = {"Reelshop"}},
    {.type = "movie", .id = 118, .title = "Archive of Small Hours", .year = "2021", .rating = 8.3,
     .genres = {"Documentary"}, .runtime = 85,
     .overview = "Night workers of one city talk about the hours the rest of us sleep through.",
     .moods = {"drama"}, .stream = {"lumen"}},
    {.type = "movie", .id = 119, .title = "The Great Pie Race", .year = "2020", .rating = 6.5,
     .genres = {"Comedy", "Family"}, .runtime = 90,
     .overview = "A county fair baking contest turns into a cross-country chase.",
     .moods = {"laugh", "family"}, .stream = {"marquee"}, .trend = 19},
    {.type = "movie", .id = 120, .title = "PAPER MOONS", .year = "2023", .rating = 7.9,
     .genres = {"Music"}, .runtime = 97,
     .overview = "The concert film of the band that grew out of the series of the same name.",
     .moods = {"feelgood"}, .stream = {"streamly"}},
    {.type = "movie", .id = 121, .title = "Empire of Gulls", .year = "2016", .rating = 7.7,
     .genres = {"Adventure", "War"}, .runtime = 155,
     .overview = "A lighthouse keeper's messages by seagull change the course of a naval war.",
     .moods = {"epic", "drama"}, .stream = {"corvid"}, .rent = {"Cinemart", "Playbarn"}, .trend = 12},
    {.type = "movie", .id = 122, .title = "Hush Money", .year = "2021", .rating = 7.2,
     .genres = {"Crime", "Thriller"}, .runtime = 109,
     .overview = "A librarian finds a fortune in returned books and a lot of people looking for it.",
     .moods = {"thrill", "drama"}, .stream = {"peakflix"}},
    {.type = "movie", .id = 123, .title = "Moonlit Meadow", .year = "2019", .rating = 6.9,
     .genres = {"Family", "Fantasy"}, .runtime = 95,
     .overview = "Two cousins follow a talking hare into a meadow that only exists at night.",
     .moods = {"family", "epic"}, .stream = {"marquee"}},
    {.type = "movie", .id = 124, .title = "Untitled Lighthouse Project", .year = "", .rating = 0,
     .runtime = 0, .overview = "A film in development; little is known yet.",
     .has_link = false, .has_poster = false},
    // A name that is markup, to show that pages print service text as text.
    {.type = "movie", .id = 125, .title = "<img src=x onerror=alert(1)> <b>Bold</b> Night", .year = "2024",
     .rating = 5.9, .genres = {"Comedy"}, .runtime = 93,
     .overview = "<script>alert('overview')</script> A prankster's film festival goes wrong.",
     .moods = {"laugh"}, .stream = {"nightbox"}},
    // Same id as the series "Thornwood": a film and a series are told apart by type.
    {.type = "movie", .id = 301, .title = "Ferris Wheel Nights", .year = "2018", .rating = 7.0,
     .genres = {"Romance", "Comedy"}, .runtime = 103,
     .overview = "Two ride operators fall for each other one stuck carriage at a time.",
     .moods = {"laugh", "feelgood"}, .stream = {"nightbox"}, .trend = 17},
  };
}

// The values in an EpisodePlan are name, days from today, season and episode, in that order. {"The
// Long Dark", 0, 3, 5} is season 3, episode 5, airing today, and a -7 is a week ago. The offset is
// stored rather than a date, so the date moves on with the calendar: a process that runs past
// midnight still reports this episode as airing on the current day. A series without a next or
// last value keeps an empty optional, which is answered as null.
std::vector<Title> series() {
  // The seasons value equals the season of the next episode, or of the last one where no next is
  // given, so change them together. Series 204, 207 and 210 are between seasons: 204 last aired
  // season 3, episode 10, and its next is season 4, episode 1. Series 211 has a next episode dated
  // yesterday, so a reader of these rows cannot assume that a next date lies ahead. Series 213 and
  // 217 have neither streaming nor rent offers, and 217 has no episodes at all.
  return {
    {.type = "tv", .id = 201, .title = "The Lantern Keepers", .year = "2020", .rating = 8.4,
     .genres = {"Drama", "Mystery"}, .runtime = 52,
     .overview = "Keepers of a remote lighthouse chain guard something older than the sea.",
     .moods = {"drama", "thrill"}, .stream = {"streamly"}, .trend = 5,
     .seasons = 3, .status = "Returning Series",
     .next = EpisodePlan{"The Long Dark", 0, 3, 5}, .last = EpisodePlan{"Oil and Wick", -7, 3, 4}},
    {.type = "tv", .id = 202, .title = "Salt & Ember", .year = "2023", .rating = 7.7,
     .genres = {"Drama", "Romance"}, .runtime = 45,
     .overview = "A salt-works heiress and a glassblower rebuild a harbour town after a fire.",
     .moods = {"drama", "feelgood"}, .stream = {"nightbox", "lumen"}, .trend = 7,
     .seasons = 1, .status = "Returning Series",
     .next = EpisodePlan{"Embers", 0, 1, 8}, .last = EpisodePlan{"Tidewater", -7, 1, 7}},
    {.type = "tv", .id = 203, .title = "Orbit of Small Things", .year = "2021", .rating = 8.0,
     .genres = {"Science Fiction", "Comedy"}, .runtime = 30,
     .overview = "The cleaning crew of a space station is the only one who knows how it works.",
     .moods = {"laugh", "epic"}, .stream = {"corvid"}, .rent = {"Frameport"}, .trend = 10,
     .seasons = 2, .status = "Returning Series",
     .next = EpisodePlan{"Homecoming", 1, 2, 5}, .last = EpisodePlan{"Apogee", -6, 2, 4}},
    {.type = "tv", .id = 204, .title = "Harbor Lights", .year = "2016", .rating = 7.5,
     .genres = {"Crime", "Drama"}, .runtime = 58,
     .overview = "A harbour police unit works the night shift of a port that never sleeps.",
     .moods = {"thrill", "drama"}, .stream = {"peakflix"}, .trend = 13,
     .seasons = 4, .status = "Returning Series",
     .next = EpisodePlan{"A New Tide", 1, 4, 1}, .last = EpisodePlan{"Last Call", -210, 3, 10}},
    {.type = "tv", .id = 205, .title = "Goblin Market", .year = "2022", .rating = 7.1,
     .genres = {"Fantasy", "Family"}, .runtime = 40,
     .overview = "Twin sisters run the only market stall that trades with the goblins.",
     .moods = {"family", "epic"}, .stream = {"marquee"},
     .seasons = 2, .status = "Returning Series",
     .next = EpisodePlan{"Fair Trade", 2, 2, 3}, .last = EpisodePlan{"Moonlight Bargain", -5, 2, 2}},
    {.type = "tv", .id = 206, .title = "The Switchboard", .year = "2019", .rating = 8.6,
     .genres = {"Thriller", "Drama"}, .runtime = 55,
     .overview = "1960s telephone operators overhear a plot nobody is meant to hear.",
     .moods = {"thrill", "drama"}, .stream = {"streamly", "corvid"}, .trend = 15,
     .seasons = 3, .status = "Returning Series",
     .next = EpisodePlan{"Party Line", 3, 3, 7}, .last = EpisodePlan{"Crossed Wires", -4, 3, 6}},
    {.type = "tv", .id = 207, .title = "Sunday Cartographers", .year = "2024", .rating = 7.3,
     .genres = {"Comedy"}, .runtime = 28,
     .overview = "A weekend hiking club maps trails that keep moving.",
     .moods = {"laugh", "feelgood"}, .stream = {"nightbox"},
     .seasons = 2, .status = "Returning Series",
     .next = EpisodePlan{"Fresh Maps", 5, 2, 1}, .last = EpisodePlan{"Off the Edge", -300, 1, 8}},
    {.type = "tv", .id = 208, .title = "Deep Field", .year = "2018", .rating = 8.2,
     .genres = {"Science Fiction", "Thriller"}, .runtime = 60,
     .overview = "An observatory team sees a galaxy blink, and then it blinks back.",
     .moods = {"epic", "thrill"}, .stream = {"corvid"}, .has_link = false, .trend = 18,
     .seasons = 3, .status = "Returning Series",
     .next = EpisodePlan{"Redshift", 7, 3, 2}, .last = EpisodePlan{"Parallax", -1, 3, 1}},
    {.type = "tv", .id = 209, .title = "Kitchen Brigade", .year = "2021", .rating = 7.0,
     .genres = {"Comedy", "Drama"}, .runtime = 32,
     .overview = "A disgraced chef runs a school canteen like a three-star kitchen.",
     .moods = {"laugh", "feelgood"}, .stream = {"lumen"},
     .seasons = 3, .status = "Returning Series",
     .next = EpisodePlan{"Service!", 12, 3, 4}, .last = EpisodePlan{"Mise en Place", -2, 3, 3}},
    {.type = "tv", .id = 210, .title = "Frostline", .year = "2015", .rating = 8.3,
     .genres = {"Adventure", "Drama"}, .runtime = 50,
     .overview = "Researchers wintering at a polar station learn what the ice remembers.",
     .moods = {"epic", "drama"}, .stream = {"streamly"}, .rent = {"Cinemart"}, .trend = 20,
     .seasons = 5, .status = "Returning Series",
     .next = EpisodePlan{"Thaw", 30, 5, 1}, .last = EpisodePlan{"Whiteout", -120, 4, 10}},
    {.type = "tv", .id = 211, .title = "Neon Parish", .year = "2022", .rating = 6.8,
     .genres = {"Crime", "Mystery"}, .runtime = 47,
     .overview = "A priest and a pawnbroker solve crimes in a city that never turns its lights off.",
     .moods = {"thrill"}, .stream = {"peakflix"},
     .seasons = 2, .status = "Returning Series",
     .next = EpisodePlan{"Vespers", -1, 2, 6}, .last = EpisodePlan{"Matins", -8, 2, 5}},
    {.type = "tv", .id = 212, .title = "The Orchard Years", .year = "2012", .rating = 8.5,
     .genres = {"Drama", "Family"}, .runtime = 48,
     .overview = "Three generations of an apple-growing family, one season at a time.",
     .moods = {"drama", "feelgood"}, .stream = {"marquee"},
     .seasons = 6, .status = "Ended", .last = EpisodePlan{"Last Pressing", -1500, 6, 10}},
    {.type = "tv", .id = 213, .title = "Copper Valley", .year = "2017", .rating = 7.4,
     .genres = {"Western", "Drama"}, .runtime = 51,
     .overview = "A mining town elects its first mayor who cannot be bought.",
     .moods = {"drama", "family"}, .has_link = false,
     .seasons = 2, .status = "Canceled", .last = EpisodePlan{"Ballot", -900, 2, 8}},
    {.type = "tv", .id = 214, .title = "Stargazer Academy", .year = "2019", .rating = 6.9,
     .genres = {"Animation", "Family"}, .runtime = 22,
     .overview = "Cadets at a school for young astronomers chase a comet across the sky.",
     .moods = {"family", "laugh"}, .stream = {"marquee"},
     .seasons = 3, .status = "Ended", .last = EpisodePlan{"Graduation Night", -700, 3, 13}},
    {.type = "tv", .id = 215, .title = "Tall Tales of Wren", .year = "2020", .rating = 7.8,
     .genres = {"Fantasy", "Family"}, .runtime = 35,
     .overview = "A village storyteller's tales start coming true, one a week.",
     .moods = {"family", "feelgood"}, .stream = {"lumen"}, .trend = 21,
     .seasons = 2, .status = "Returning Series", .last = EpisodePlan{"The Giant's Boot", -60, 2, 10}},
    {.type = "tv", .id = 216, .title = "Paper Moons", .year = "2023", .rating = 7.2,
     .genres = {"Drama", "Music"}, .runtime = 44,
     .overview = "A garage band from a paper-mill town gets one shot at a festival.",
     .moods = {"feelgood", "drama"}, .stream = {"streamly"},
     .seasons = 1, .status = "Returning Series",
     .next = EpisodePlan{"Soundcheck", 4, 1, 6}, .last = EpisodePlan{"Demo Tape", -3, 1, 5}},
    {.type = "tv", .id = 217, .title = "Quiet Frequencies", .year = "2025", .rating = 0,
     .genres = {"Mystery"}, .runtime = 0,
     .overview = "A number station starts broadcasting the listeners' names.",
     .moods = {"thrill"}, .has_poster = false, .seasons = 1, .status = "In Production"},
    {.type = "tv", .id = 218, .title = "Backroad Bakers", .year = "2022", .rating = 7.6,
     .genres = {"Reality", "Family"}, .runtime = 42,
     .overview = "Home bakers tour rural fairs in a converted bus kitchen.",
     .moods = {"family", "laugh"}, .stream = {"nightbox"},
     .seasons = 4, .status = "Returning Series",
     .next = EpisodePlan{"Rye and Shine", 14, 4, 2}, .last = EpisodePlan{"First Proof", -7, 4, 1}},
    {.type = "tv", .id = 301, .title = "Thornwood", .year = "2021", .rating = 7.9,
     .genres = {"Horror", "Drama"}, .runtime = 49,
     .overview = "A forest around a boarding school grows one tree for every secret kept.",
     .moods = {"thrill"}, .stream = {"peakflix"}, .trend = 22,
     .seasons = 2, .status = "Returning Series",
     .next = EpisodePlan{"Deadwood", 9, 2, 4}, .last = EpisodePlan{"Root and Branch", -5, 2, 3}},
  };
}

}  // namespace

// Builds a fresh list on each call; the catalogue's constructor calls it once and keeps a second
// copy to restore from. Ids must be unique within a type but may repeat across types, because the
// index key is the pair of both. If two films shared an id, lookup would reach only the first,
// while the second would still turn up in searches.
std::vector<Title> fixture_titles() {
  auto all = films();
  auto tv = series();
  // The series follow the films, and search results keep this order. A search for "salt" gives
  // Salt Flats Summer (movie 102) before Salt & Ember (series 202), and suggest_sites then offers
  // "Salt Flats Summer vs Salt & Ember" with the film as its target. Swapping the two lists would
  // turn that round.
  all.insert(all.end(), tv.begin(), tv.end());
  return all;
}

// Everything is derived from first_id and the position n, with nothing random, so the same
// arguments give the same list. The arguments are not checked here: generate_series limits them
// and keeps the ids clear of the fixture before it calls. The titles have no trend rank and no
// moods, so trending and picks leave them out. They do appear in searches and, through their Drama
// genre, among the titles similar to a fixture series such as 201, where high ratings can push
// fixture titles past the cap.
std::vector<Title> generated_series(int first_id, int count) {
  std::vector<Title> out;
  // Room for the whole list is taken at once, so adding titles does not move the earlier ones.
  // count must not be negative: the cast would turn it into a huge size and reserve would throw.
  out.reserve(static_cast<std::size_t>(count));
  for (int n = 0; n < count; ++n) {
    // Ids run without gaps from first_id to first_id + count - 1, so a first_id of 1000 and a
    // count of 3 give 1000, 1001 and 1002. The sum stays within int because of the limits in
    // generate_series.
    const int id = first_id + n;
    // The remainders make the values repeat at different lengths: years run from 2000 to 2024,
    // ratings from 5.0 to 9.9 in steps of a tenth, and seasons from 1 to 9. For n = 57 the year is
    // 2007, the rating 5.7 and the number of seasons 4. Dividing by 10.0 rather than 10 keeps the
    // fraction; whole-number division would leave only the ratings 5 to 9.
    Title t{.type = "tv", .id = id, .title = fmt::format("Generated Series {}", id),
        .year = std::to_string(2000 + n % 25), .rating = 5.0 + (n % 50) / 10.0,
        .genres = {"Drama"}, .runtime = 45, .overview = "A series made up for tests at scale.",
        .stream = {"peakflix"}, .seasons = 1 + n % 9, .status = "Returning Series"};
    // The test is on the position, not the id, and n starts at 0: the first series without
    // episodes has the id first_id + 9. A count of 9 therefore gives none of them and a count of
    // 10 gives one.
    if (n % 10 == 9) {
      // Replaces the status set above. next and last are left empty, so the row for such a series
      // has null for both episodes.
      t.status = "Ended";
    } else {
      // The day offset starts at today and begins again at n = 60. Positions ending in 9 went to
      // the other branch, so offsets ending in 9 do not occur and the furthest is 58 days. Episode
      // numbers run from 2 to 13, one above those of the last episode. For n = 57 the next episode
      // is number 11 of season 4, in 57 days.
      t.next = EpisodePlan{fmt::format("Episode {}", n % 12 + 2), n % 60, t.seasons, n % 12 + 2};
      // The last episode aired a week ago whatever n is, in the same season as the next one and
      // numbered one lower: for n = 57 it is number 10. The numbers run from 1 to 12, so the pair
      // is in sequence even where the remainder is 0.
      t.last = EpisodePlan{fmt::format("Episode {}", n % 12 + 1), -7, t.seasons, n % 12 + 1};
    }
    // The title's strings and lists are handed over instead of copied. t is built anew on each
    // pass, so its emptied state is not read again.
    out.push_back(std::move(t));
  }
  // A count of 0 skips the loop and gives an empty list, which generate_series adds to the fixture
  // without effect.
  return out;
}

}  // namespace duskreel_service
