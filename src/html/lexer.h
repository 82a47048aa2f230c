// Splits a template source into text and the tokens of its {{ }} actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace html::detail {

enum class TokenKind : std::uint8_t {
  Text,
  LeftDelim,
  RightDelim,
  Space,
  Field,     // .name
  Variable,  // $ or $name
  Dot,
  String,     // "..." with its quotes
  RawString,  // `...` with its quotes
  Char,       // '.' with its quotes
  Number,
  Bool,
  Nil,
  Identifier,  // a function name
  Pipe,
  LeftParen,
  RightParen,
  Declare,  // :=
  Assign,   // =
  Comma,
  If,
  Else,
  End,
  Range,
  With,
  Define,
  Template,
  Block,
  Break,
  Continue,
  Error,  // the lexer stopped here; see LexResult::error
  Eof,
};

struct Token {
  TokenKind kind;
  std::string_view text;  // into the source; trimmed for text
  int line;
};

struct SourceError {
  int line;
  std::string message;
};

// The tokens up to the end, or up to a final Error token when the source is malformed, so
// that the parser reports whichever problem comes first.
struct LexResult {
  std::vector<Token> tokens;
  std::optional<SourceError> error;
};

LexResult lex(std::string_view source);

}  // namespace html::detail
