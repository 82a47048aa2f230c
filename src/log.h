// Console log on standard output and the few lines that go to standard error.
//
// A log line has a heading "[LEVEL] <message> at", the time and, for most lines, a detail:
// "[ERROR] Failed to query database in /api/login at 1767225600: database is locked". In the
// json format each line is one object instead: {"time":"2026-01-01T00:00:00.000Z",
// "level":"error","message":"Failed to query database in /api/login","error":"database is
// locked"}, with the fields a line names ("client", "user", ...) as members of their own.
//
// Every line is written with one write(2) call, so lines from concurrent requests never
// interleave. Safe for concurrent use; the format is chosen at start-up.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace console {

enum class Format { kText, kJson };

// Config.logformat: "text" (and empty) or "json"; nullopt for anything else.
std::optional<Format> parseFormat(std::string_view text);
void useFormat(Format format);

// Whole seconds since the Unix epoch, in decimal.
std::string unixTime();

// A member of a json line; in text the line's detail already says it. An empty value is left
// out; a number is written bare.
struct Field {
  std::string_view name;
  std::string_view value;
  bool number = false;
};

// "<heading> <unix time>", as in "[INFO] Server started at 1767225600".
void stamped(std::string_view heading);

// "<heading> <unix time>: <detail>"; json: the detail as "error" on [ERROR] and [FATAL] lines,
// as "detail" on the others.
void errorLine(std::string_view heading, std::string_view detail);

// "<heading> <unix time> <detail>", the shape of the hashing and start-up failure lines.
void errorLineNoColon(std::string_view heading, std::string_view detail);

// "<heading> <unix time>: <detail>" in text; json: fields in place of the detail.
void fieldsLine(std::string_view heading, std::string_view detail,
                std::initializer_list<Field> fields);

// The same three shapes on standard error.
void stderrErrorLine(std::string_view heading, std::string_view detail);

// A line with a level and no time of its own, such as "[INFO] Welcome to Quillon! ...".
void untimed(std::string_view text);

// A refused session cookie on standard error: "2026/01/01 00:00:00 [sessions] ERROR! <why>",
// in local time.
void sessionError(std::string_view why);

// A text that is not a log line (the template loading error) on standard error: as it is in
// text, inside a line of the given heading in json.
void stderrText(std::string_view heading, std::string_view text);

// Output of a command (usage, version, listings): the operands separated by single spaces, then
// a line break, on standard output, never reshaped.
void output(std::initializer_list<std::string_view> operands);
// A command's complaint on standard error, never reshaped.
void stderrLine(std::string_view text);

}  // namespace console
