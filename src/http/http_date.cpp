/*
 * Converts between epoch seconds and the text of HTTP dates, using fixed English name tables and
 * plain digit arithmetic. Writing splits the time in UTC and appends fixed-width fields. Parsing
 * picks one of three layouts by length and separator positions, cuts the fields out at fixed
 * offsets, and passes them as optionals to toEpochSeconds, where one unreadable field makes the
 * whole date nullopt. Nothing is kept between calls.
 */
#include "http/http_date.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "text/ascii.h"

namespace http {
namespace {

// value must be 0 to 99: 7 gives "07", while 100 would put a character past '9' in the first
// place.
void appendTwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

// Sunday comes first because formatHttpDate indexes this table with tm_wday, which counts from
// Sunday as 0.
constexpr std::array<std::string_view, 7> kDayNames{"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDayNames{
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads a fixed-width run of digits; a leading space is allowed where the format pads with one.
std::optional<int> digits(std::string_view s, bool spacePadded = false) {
  // Callers pass at most four characters, so value cannot overflow. Signs are refused like any
  // other non-digit.
  int value = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Only the first of several characters may be a space: " 6" gives 6, while a lone space is
    // refused.
    if (spacePadded && i == 0 && c == ' ' && s.size() > 1) continue;
    if (!ascii::isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

template <size_t N>
bool isOneOf(std::string_view word, const std::array<std::string_view, N>& names) {
  for (std::string_view name : names) {
    if (word == name) return true;
  }
  return false;
}

// Counts from 1 as std::chrono::month does, unlike tm_mon; the match is case-sensitive.
std::optional<int> monthIndex(std::string_view word) {
  for (size_t i = 0; i < kMonthNames.size(); ++i) {
    if (word == kMonthNames[i]) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

std::optional<std::int64_t> toEpochSeconds(int year, std::optional<int> month,
                                           std::optional<int> day, std::optional<int> hour,
                                           std::optional<int> minute, std::optional<int> second) {
  if (!month || !day || !hour || !minute || !second) return std::nullopt;
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  // No lower bounds are needed, as digits() cannot return a negative number.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(year),
                                   std::chrono::month(static_cast<unsigned>(*month)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  // Catches what the field widths cannot, such as day 0, 31 April or 29 February outside a leap
  // year.
  if (!date.ok()) return std::nullopt;
  std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // For 06 Nov 1994 08:49:37, days is 9075, so the result is 784080000 + 28800 + 2940 + 37 =
  // 784111777.
  return days * 86400 + std::int64_t{*hour} * 3600 + std::int64_t{*minute} * 60 + *second;
}

// The three date forms HTTP/1.1 recipients must accept:
//   IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT"
//   RFC 850     "Sunday, 06-Nov-94 08:49:37 GMT"
//   asctime     "Sun Nov  6 08:49:37 1994"

}  // namespace

// Written by hand so that the process locale cannot leak into day or month names.
std::optional<std::string> formatHttpDate(std::time_t seconds) {
  std::tm tm{};
  if (!::gmtime_r(&seconds, &tm)) return std::nullopt;
  int year = tm.tm_year + 1900;
  // The year is written as two pairs of digits, so 1994 goes out as 19 and 94, and a fifth digit
  // would have no place.
  if (year < 0 || year > 9999) return std::nullopt;
  std::string out;
  out.reserve(29);
  out += kDayNames[static_cast<size_t>(tm.tm_wday)];
  out += ", ";
  appendTwoDigits(out, tm.tm_mday);
  out += ' ';
  out += kMonthNames[static_cast<size_t>(tm.tm_mon)];
  out += ' ';
  appendTwoDigits(out, year / 100);
  appendTwoDigits(out, year % 100);
  out += ' ';
  appendTwoDigits(out, tm.tm_hour);
  out += ':';
  appendTwoDigits(out, tm.tm_min);
  out += ':';
  appendTwoDigits(out, tm.tm_sec);
  out += " GMT";
  return out;
}

std::optional<std::int64_t> parseHttpDate(std::string_view s) {
  // The length is tested first, which keeps every fixed index below inside the string.
  if (s.size() == 29 && s.substr(3, 2) == ", " && s[7] == ' ' && s[11] == ' ' && s[16] == ' ' &&
      s[19] == ':' && s[22] == ':' && s.substr(25) == " GMT") {
    if (!isOneOf(s.substr(0, 3), kDayNames)) return std::nullopt;
    std::optional<int> year = digits(s.substr(12, 4));
    if (!year) return std::nullopt;
    return toEpochSeconds(*year, monthIndex(s.substr(8, 3)), digits(s.substr(5, 2)),
                          digits(s.substr(17, 2)), digits(s.substr(20, 2)),
                          digits(s.substr(23, 2)));
  }
  // The shortest full day names have six letters, so a comma at index 3, as in the first form,
  // does not lead here.
  if (size_t comma = s.find(", "); comma != std::string_view::npos && comma >= 6) {
    if (!isOneOf(s.substr(0, comma), kLongDayNames)) return std::nullopt;
    std::string_view rest = s.substr(comma + 2);  // "06-Nov-94 08:49:37 GMT"
    if (rest.size() != 22 || rest[2] != '-' || rest[6] != '-' || rest[9] != ' ' ||
        rest[12] != ':' || rest[15] != ':' || rest.substr(18) != " GMT") {
      return std::nullopt;
    }
    std::optional<int> yy = digits(rest.substr(7, 2));
    if (!yy) return std::nullopt;
    // Two-digit years below 69 belong to the 2000s: 68 becomes 2068, 69 becomes 1969 and 94
    // becomes 1994.
    int year = *yy < 69 ? 2000 + *yy : 1900 + *yy;
    return toEpochSeconds(year, monthIndex(rest.substr(3, 3)), digits(rest.substr(0, 2)),
                          digits(rest.substr(10, 2)), digits(rest.substr(13, 2)),
                          digits(rest.substr(16, 2)));
  }
  if (s.size() == 24 && s[3] == ' ' && s[7] == ' ' && s[10] == ' ' && s[13] == ':' &&
      s[16] == ':' && s[19] == ' ') {
    if (!isOneOf(s.substr(0, 3), kDayNames)) return std::nullopt;
    std::optional<int> year = digits(s.substr(20, 4));
    if (!year) return std::nullopt;
    // Only this form pads the day with a space, hence the flag on that field alone.
    return toEpochSeconds(*year, monthIndex(s.substr(4, 3)), digits(s.substr(8, 2), true),
                          digits(s.substr(11, 2)), digits(s.substr(14, 2)),
                          digits(s.substr(17, 2)));
  }
  return std::nullopt;
}

}  // namespace http
