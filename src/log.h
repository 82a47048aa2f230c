// Console log on standard output and the few lines that go to standard error.
//
// Every line is written with one write(2) call, so lines from concurrent requests never
// interleave. Safe for concurrent use.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace console {

// Whole seconds since the Unix epoch, in decimal.
std::string unixTime();

// Writes the operands separated by single spaces, then a line break, on standard output.
void line(std::initializer_list<std::string_view> operands);

// "<message> <unix time>: <error text>"
void errorLine(std::string_view message, std::string_view errorText);

// "<message> <unix time> <error text>", the shape of the hashing and start-up failure lines.
void errorLineNoColon(std::string_view message, std::string_view errorText);

// Writes text and a line break on standard error.
void stderrLine(std::string_view text);

}  // namespace console
