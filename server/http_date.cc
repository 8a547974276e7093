#include "server/http_date.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/civil_calendar.h"

namespace server {
namespace {

using base::civil_date;
using base::civil_from_days;
using base::days_from_civil;
using base::days_in_month;
using base::floor_div;

// Starts at Thursday because day 0, 1 January 1970, was one; format_http_date indexes it by days
// modulo 7.
constexpr const char* day_names[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The order has no effect on a result, as the index goes into weekday, which to_time does not
// read.
constexpr const char* long_day_names[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                          "Friday", "Saturday", "Sunday"};

// A cursor over the text of a date; every read either consumes what it expects or fails.
class date_reader {
 public:
  explicit date_reader(std::string_view text) : text_(text) {}

  [[nodiscard]] bool done() const { return at_ == text_.size(); }

  // A mismatch leaves at_ where it was, so a caller may try another literal at the same place;
  // name and parse_asctime rely on this. at_ advances only over matched text and so never passes
  // the end, which substr needs.
  bool literal(std::string_view s) {
    if (text_.substr(at_, s.size()) != s) {
      return false;
    }
    at_ += s.size();
    return true;
  }

  // Exactly `count` digits.
  bool digits(size_t count, unsigned& out) {
    // The subtraction cannot wrap, since at_ is at most the size. at_ and `out` change only once
    // every digit has been accepted.
    if (text_.size() - at_ < count) {
      return false;
    }
    unsigned value = 0;
    for (size_t i = 0; i < count; ++i) {
      const char c = text_[at_ + i];
      if (c < '0' || c > '9') {
        return false;
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    at_ += count;
    out = value;
    return true;
  }

  // One of `names`; gives its index.
  template <size_t N>
  bool name(const char* const (&names)[N], unsigned& out) {
    // Taking the first match is enough because no name in a table is a prefix of another in it.
    for (size_t i = 0; i < N; ++i) {
      if (literal(names[i])) {
        out = static_cast<unsigned>(i);
        return true;
      }
    }
    return false;
  }

  // "HH:MM:SS"; a leap second (60) is allowed and counts into the next minute.
  bool time_of_day(unsigned& seconds) {
    unsigned h = 0;
    unsigned m = 0;
    unsigned s = 0;
    if (!digits(2, h) || !literal(":") || !digits(2, m) || !literal(":") || !digits(2, s)) {
      return false;
    }
    // 23:59:60 gives 86400 seconds, which to_time adds to the day's start, landing on the next
    // midnight.
    if (h > 23 || m > 59 || s > 60) {
      return false;
    }
    seconds = h * 3600 + m * 60 + s;
    return true;
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

// The fields of a date as read, before they are checked against the calendar.
struct date_fields {
  unsigned weekday = 0;  // read for its form only: a date is not checked against it
  unsigned day = 0;
  unsigned month = 0;  // from 0, an index into month_names
  unsigned year = 0;   // the last two digits only in the obsolete form with the long day name
  unsigned seconds = 0;
};

std::optional<std::time_t> to_time(std::int64_t year, const date_fields& f) {
  const unsigned month = f.month + 1;
  // The month is checked before days_in_month is asked. The year matters for February: day 29
  // passes in 2000 but not in 1900.
  if (month < 1 || month > 12 || f.day < 1 || f.day > days_in_month(year, month)) {
    return std::nullopt;
  }
  return static_cast<std::time_t>(days_from_civil(year, month, f.day) * base::seconds_per_day +
                                  f.seconds);
}

std::int64_t current_year() {
  return civil_from_days(
             floor_div(static_cast<std::int64_t>(std::time(nullptr)), base::seconds_per_day))
      .year;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::time_t> parse_imf_fixdate(std::string_view text) {
  date_reader r(text);
  date_fields f;
  if (!r.name(day_names, f.weekday) || !r.literal(", ") || !r.digits(2, f.day) || !r.literal(" ") ||
      !r.name(month_names, f.month) || !r.literal(" ") || !r.digits(4, f.year) || !r.literal(" ") ||
      !r.time_of_day(f.seconds) || !r.literal(" GMT") || !r.done()) {
    return std::nullopt;
  }
  return to_time(f.year, f);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<std::time_t> parse_rfc850(std::string_view text) {
  date_reader r(text);
  date_fields f;
  if (!r.name(long_day_names, f.weekday) || !r.literal(", ") || !r.digits(2, f.day) ||
      !r.literal("-") || !r.name(month_names, f.month) || !r.literal("-") || !r.digits(2, f.year) ||
      !r.literal(" ") || !r.time_of_day(f.seconds) || !r.literal(" GMT") || !r.done()) {
    return std::nullopt;
  }
  const std::int64_t now = current_year();
  // Puts the two digits into the present century, then steps back if that is too far ahead. With
  // 2030 as the present, 94 becomes 2094, beyond 2080, and so 1994, while 80 stays 2080.
  std::int64_t year = now - now % 100 + f.year;
  if (year > now + 50) {
    year -= 100;
  }
  return to_time(year, f);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<std::time_t> parse_asctime(std::string_view text) {
  date_reader r(text);
  date_fields f;
  if (!r.name(day_names, f.weekday) || !r.literal(" ") || !r.name(month_names, f.month) ||
      !r.literal(" ")) {
    return std::nullopt;
  }
  // The blank after the month is already consumed, so a second one means a padded one-digit day,
  // as in "Nov  6"; otherwise two digits are required, as in "Nov 16".
  if (!(r.literal(" ") ? r.digits(1, f.day) : r.digits(2, f.day))) {
    return std::nullopt;
  }
  if (!r.literal(" ") || !r.time_of_day(f.seconds) || !r.literal(" ") || !r.digits(4, f.year) ||
      !r.done()) {
    return std::nullopt;
  }
  return to_time(f.year, f);
}

}  // namespace

std::optional<std::time_t> parse_http_date(std::string_view text) {
  // At most one form can match, since they differ right after the day name's first three letters.
  // The test is for presence, so the epoch itself, 0, counts as a success.
  if (auto t = parse_imf_fixdate(text)) {
    return t;
  }
  if (auto t = parse_rfc850(text)) {
    return t;
  }
  return parse_asctime(text);
}

namespace {

// The longest date written: a year of up to 19 digits and its sign.
constexpr std::size_t http_date_room = 64;

// Writes the IMF-fixdate of `t` into `out`, giving its length.
std::size_t write_http_date(std::time_t t, char (&out)[http_date_room]) {
  const std::int64_t secs = t;
  const std::int64_t days = floor_div(secs, base::seconds_per_day);
  const std::int64_t rem = secs - days * base::seconds_per_day;
  const civil_date date = civil_from_days(days);
  const auto weekday = static_cast<unsigned>(((days % 7) + 7) % 7);
  if (date.year < 0 || date.year > 9999) {
    const int n = std::snprintf(out, sizeof out, "%s, %02u %s %04lld %02d:%02d:%02d GMT",
                                day_names[weekday], date.day, month_names[date.month - 1],
                                static_cast<long long>(date.year), static_cast<int>(rem / 3600),
                                static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
    return n > 0 ? std::min(static_cast<std::size_t>(n), sizeof out - 1) : 0;
  }
  // The usual four-digit year, written digit by digit: snprintf took most of the time of a file
  // request, which formats its Last-Modified date every time.
  constexpr std::string_view form = "Ddd, DD Mmm YYYY hh:mm:ss GMT";
  std::memcpy(out, form.data(), form.size());
  const auto put2 = [&out](std::size_t at, unsigned value) {
    out[at] = static_cast<char>('0' + value / 10);
    out[at + 1] = static_cast<char>('0' + value % 10);
  };
  std::memcpy(out, day_names[weekday], 3);
  put2(5, date.day);
  std::memcpy(out + 8, month_names[date.month - 1], 3);
  const auto year = static_cast<unsigned>(date.year);
  put2(12, year / 100);
  put2(14, year % 100);
  put2(17, static_cast<unsigned>(rem / 3600));
  put2(20, static_cast<unsigned>(rem / 60 % 60));
  put2(23, static_cast<unsigned>(rem % 60));
  return form.size();
}

}  // namespace

std::string format_http_date(std::time_t t) {
  char out[http_date_room];
  return std::string(out, write_http_date(t, out));
}

std::string_view current_http_date() {
  // In the thread's static storage rather than a string on the heap, which a waiting connection
  // thread would keep in its allocator cache.
  thread_local std::time_t cached_second = -1;
  thread_local char cached_text[http_date_room];
  thread_local std::size_t cached_size = 0;
  const std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    cached_size = write_http_date(now, cached_text);
    cached_second = now;
  }
  return {cached_text, cached_size};
}

}  // namespace server
