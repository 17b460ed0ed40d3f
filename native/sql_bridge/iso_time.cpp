/*
 * Converts between milliseconds since 1970-01-01 and the 24-character text of a time ending in Z,
 * by integer calendar arithmetic. One writer fills a fixed buffer for both the C++ function and
 * the SQL function, so the two give the same bytes. The reader takes that text without its quotes
 * and checks each field before it counts the days.
 */
#include "sql_bridge/iso_time.h"

#include <cmath>

namespace quorva::sql {

namespace {

constexpr size_t kLength = 26;  // the quotes, 24 characters between them

void digits(char* at, int64_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Fills all 26 bytes without a terminator, or touches none and answers false. Day 11016 gives era
// 4, doe 146096, yoe 399, doy 365 and mp 11, so the date is 2000-02-29.
bool write(int64_t ms, char* out) {
  if (ms < 0 || ms > kLastFourDigitMs) return false;
  int64_t days = ms / 86'400'000;
  int64_t rest = ms % 86'400'000;
  // The civil date of a day count, with years starting on March 1 so that the leap day is last.
  int64_t z = days + 719'468;
  int64_t era = z / 146'097;
  int64_t doe = z - era * 146'097;
  // The terms take the leap days out before the division by 365. Without the last one, doe 146096,
  // the leap day closing a 400-year era, would give 400 instead of 399.
  int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  out[0] = '"';
  digits(out + 1, year, 4);
  out[5] = '-';
  digits(out + 6, month, 2);
  out[8] = '-';
  digits(out + 9, day, 2);
  out[11] = 'T';
  digits(out + 12, rest / 3'600'000, 2);
  out[14] = ':';
  digits(out + 15, rest / 60'000 % 60, 2);
  out[17] = ':';
  digits(out + 18, rest / 1000 % 60, 2);
  out[20] = '.';
  digits(out + 21, rest % 1000, 3);
  out[24] = 'Z';
  out[25] = '"';
  return true;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The -3 wraps as unsigned and the sum wraps back, so March counts as month 0 and February as
  // 11.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void iso_time_json_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int64_t ms = 0;
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_INTEGER:
      ms = sqlite3_value_int64(argv[0]);
      break;
    case SQLITE_FLOAT: {
      double value = sqlite3_value_double(argv[0]);
      // A negated range, so that NaN is refused too, and tested before the cast, which is
      // undefined for a double outside int64_t. Returning without a result leaves SQL NULL.
      if (!(value >= 0 && value <= static_cast<double>(kLastFourDigitMs)) || std::trunc(value) != value)
        return;
      ms = static_cast<int64_t>(value);
      break;
    }
    default:
      return;  // NULL
  }
  char out[kLength];
  // The buffer is on the stack, so SQLite must take its own copy.
  if (write(ms, out)) sqlite3_result_text(ctx, out, static_cast<int>(kLength), SQLITE_TRANSIENT);
}

}  // namespace

std::optional<std::string> iso_time_json(int64_t ms) {
  char out[kLength];
  if (!write(ms, out)) return std::nullopt;
  return std::string(out, kLength);
}

std::optional<double> written_iso_time(std::string_view t) {
  if (t.size() != 24 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
      t[19] != '.' || t[23] != 'Z')
    return std::nullopt;
  auto num = [&](size_t at, size_t n) -> int {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return -1;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2),
      ms = num(20, 3);
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 ||
      ms < 0)
    return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return std::nullopt;
  int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // Even the last millisecond of year 9999 is below 2^53, so the double holds the count exactly.
  return static_cast<double>(days * 86'400'000 + h * 3'600'000LL + mi * 60'000LL + s * 1000LL + ms);
}

bool register_iso_time_json(sqlite3* db) {
  return sqlite3_create_function_v2(db, kIsoTimeJsonFunction, 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    &iso_time_json_function, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace quorva::sql
