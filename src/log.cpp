/*
 * Builds console lines as whole strings and passes them to writeAll. The functions for log lines
 * ask json() which shape to use: textLine or a plain join for text, jsonLine for objects. Callers
 * pass one heading for both shapes, since readHeading takes it apart for json. The chosen format
 * is the state shared between threads and is looked up anew for each line, so useFormat must run
 * before the first line meant to have that form. Command output skips the lookup.
 */
#include "log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "text/ascii.h"
#include "text/json_string.h"

namespace console {
namespace {

// Relaxed access is enough because the value guards no other data. Lines are text until useFormat
// stores something else.
std::atomic<Format> chosenFormat{Format::kText};

bool json() {
  return chosenFormat.load(std::memory_order_relaxed) == Format::kJson;
}

void writeAll(int fd, std::string_view bytes) {
  // write may take only part of the bytes, so what it took is dropped from the front and the rest
  // is tried again.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal interrupted the call before any byte was written; the same bytes are tried again.
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing console
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// "[ERROR] Failed to query database at" read as its level ("error") and message ("Failed to
// query database"). A heading without the brackets is an info line.
struct Heading {
  std::string level = "info";
  // Points into the heading given to readHeading, so that text must outlive this object.
  std::string_view message;
};

Heading readHeading(std::string_view heading) {
  Heading out;
  if (heading.starts_with('[')) {
    std::size_t close = heading.find("] ");
    if (close != std::string_view::npos) {
      // In "[ERROR] Failed" close is 6: five characters from index 1 make the level, and dropping
      // eight leaves "Failed".
      out.level = ascii::lowered(heading.substr(1, close - 1));
      heading.remove_prefix(close + 2);
    }
  }
  // The trailing " at" leads up to the time in the text shape; in json the time is a member of its
  // own.
  if (heading.ends_with(" at")) heading.remove_suffix(3);
  out.message = heading;
  return out;
}

// RFC 3339 in UTC with milliseconds: "2026-01-01T00:00:00.000Z".
std::string rfc3339Now() {
  auto now = std::chrono::system_clock::now();
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Seconds and milliseconds come from one clock reading, so they agree when a second turns:
  // 1767225600123 splits into 1767225600 and 123.
  std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char out[96];  // room for any int the format may print
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(millis % 1000));
  return out;
}

// Starts with a comma, so another member must already stand in the object; jsonLine writes "time"
// first.
void appendMember(std::string& out, std::string_view name, std::string_view value) {
  out += ',';
  jsontext::appendString(out, name);
  out += ':';
  jsontext::appendString(out, value);
}

std::string jsonLine(std::string_view heading, std::initializer_list<Field> fields,
                     std::string_view detail = {}) {
  Heading read = readHeading(heading);
  std::string out = "{\"time\":";
  jsontext::appendString(out, rfc3339Now());
  appendMember(out, "level", read.level);
  appendMember(out, "message", read.message);
  if (!detail.empty()) {
    bool failure = read.level == "error" || read.level == "fatal";
    appendMember(out, failure ? "error" : "detail", detail);
  }
  for (const Field& field : fields) {
    // Skipping empty values also keeps the object valid: a bare number without digits would leave
    // a name with nothing after its colon.
    if (field.value.empty()) continue;
    if (field.number) {
      out += ',';
      jsontext::appendString(out, field.name);
      out += ':';
      // Copied without quotes, so the caller must pass text that is a JSON number.
      out += field.value;
    } else {
      appendMember(out, field.name, field.value);
    }
  }
  out += "}\n";
  return out;
}

std::string textLine(std::string_view heading, std::string_view separator,
                     std::string_view detail) {
  std::string out(heading);
  out += ' ';
  out += unixTime();
  // A ":" separator is written even when the detail is empty, while stamped, with both empty, ends
  // its line right after the time.
  if (!detail.empty() || separator == ":") {
    out += separator;
    out += ' ';
    out += detail;
  }
  out += '\n';
  return out;
}

void timedLine(int fd, std::string_view heading, std::string_view separator,
               std::string_view detail) {
  writeAll(fd, json() ? jsonLine(heading, {}, detail) : textLine(heading, separator, detail));
}

}  // namespace

std::optional<Format> parseFormat(std::string_view text) {
  if (text.empty() || text == "text") return Format::kText;
  if (text == "json") return Format::kJson;
  return std::nullopt;
}

void useFormat(Format format) {
  chosenFormat.store(format, std::memory_order_relaxed);
}

std::string unixTime() {
  return std::to_string(static_cast<long long>(::time(nullptr)));
}

void stamped(std::string_view heading) {
  writeAll(STDOUT_FILENO, json() ? jsonLine(heading, {}) : textLine(heading, "", ""));
}

void errorLine(std::string_view heading, std::string_view detail) {
  timedLine(STDOUT_FILENO, heading, ":", detail);
}

void errorLineNoColon(std::string_view heading, std::string_view detail) {
  timedLine(STDOUT_FILENO, heading, "", detail);
}

void fieldsLine(std::string_view heading, std::string_view detail,
                std::initializer_list<Field> fields) {
  // The detail reaches only the text shape and the fields only json, so a caller has to put the
  // same facts in both.
  writeAll(STDOUT_FILENO, json() ? jsonLine(heading, fields) : textLine(heading, ":", detail));
}

void stderrErrorLine(std::string_view heading, std::string_view detail) {
  timedLine(STDERR_FILENO, heading, ":", detail);
}

void untimed(std::string_view text) {
  if (json()) {
    writeAll(STDOUT_FILENO, jsonLine(text, {}));
    return;
  }
  std::string out(text);
  out += '\n';
  writeAll(STDOUT_FILENO, out);
}

void sessionError(std::string_view why) {
  if (json()) {
    // The "[ERROR]" in this heading makes jsonLine name the reason "error" rather than "detail".
    writeAll(STDERR_FILENO, jsonLine("[ERROR] Session cookie refused", {}, why));
    return;
  }
  std::time_t now = ::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string out = std::string(stamp) + " [sessions] ERROR! " + std::string(why) + "\n";
  writeAll(STDERR_FILENO, out);
}

void stderrText(std::string_view heading, std::string_view text) {
  if (json()) {
    writeAll(STDERR_FILENO, jsonLine(heading, {}, text));
    return;
  }
  stderrLine(text);
}

void output(std::initializer_list<std::string_view> operands) {
  std::string text;
  bool first = true;
  for (std::string_view operand : operands) {
    // A flag rather than a test for empty text, so that an empty first operand still gets its
    // space.
    if (!first) text += ' ';
    text += operand;
    first = false;
  }
  text += '\n';
  writeAll(STDOUT_FILENO, text);
}

void stderrLine(std::string_view text) {
  std::string out(text);
  out += '\n';
  writeAll(STDERR_FILENO, out);
}

}  // namespace console
