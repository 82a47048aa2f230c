/*
 * Cuts a template source into tokens in one pass from left to right. Each round takes the text up
 * to the next {{, trims it where a neighbouring delimiter asks for it, then either skips a comment
 * or reads tokens up to the closing }}. The steps share pos_, the first byte not yet consumed, and
 * a flag that carries a right trim over to the following text. A malformed source ends in one
 * Error token and no Eof. Tokens are views into the source, so the source must outlive them.
 */
#include "html/lexer.h"

#include <algorithm>
#include <array>
#include <utility>

#include "text/ascii.h"

namespace html::detail {

namespace {

// The scanning code adds 2 for a delimiter and 4 for its trimmed form, so both must stay two bytes
// long.
constexpr std::string_view kLeft = "{{";
constexpr std::string_view kRight = "}}";

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
// Bytes of multi-byte UTF-8 count as letters, so non-ASCII field names work.
bool isAlnum(char c) {
  return c == '_' || ascii::isAlnum(c) || static_cast<unsigned char>(c) >= 0x80;
}

constexpr std::array<std::pair<std::string_view, TokenKind>, 13> kWords{{
    {"if", TokenKind::If},
    {"else", TokenKind::Else},
    {"end", TokenKind::End},
    {"range", TokenKind::Range},
    {"with", TokenKind::With},
    {"define", TokenKind::Define},
    {"template", TokenKind::Template},
    {"block", TokenKind::Block},
    {"break", TokenKind::Break},
    {"continue", TokenKind::Continue},
    {"true", TokenKind::Bool},
    {"false", TokenKind::Bool},
    {"nil", TokenKind::Nil},
}};

// Good for a single run: run() moves the result out and pos_ is not set back.
class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  LexResult run() {
    while (!failed() && lexTextAndAction()) {
    }
    if (!failed()) emit(TokenKind::Eof, src_.size(), src_.size());
    return std::move(result_);
  }

 private:
  bool failed() const { return result_.error.has_value(); }

  int lineAt(size_t offset) {
    if (offset >= lineOffset_) {
      line_ +=
          static_cast<int>(std::count(src_.begin() + lineOffset_, src_.begin() + offset, '\n'));
    } else {
      line_ -=
          static_cast<int>(std::count(src_.begin() + offset, src_.begin() + lineOffset_, '\n'));
    }
    lineOffset_ = offset;
    return line_;
  }

  void emit(TokenKind kind, size_t begin, size_t end) {
    result_.tokens.push_back({kind, src_.substr(begin, end - begin), lineAt(begin)});
  }

  // Does not stop the scan by itself: the callers return false right after it, and run() then sees
  // failed() and adds no Eof.
  void fail(size_t at, std::string message) {
    int line = lineAt(at);
    result_.tokens.push_back({TokenKind::Error, {}, line});
    result_.error = SourceError{line, std::move(message)};
  }

  // p may equal the source size but not exceed it, since substr throws beyond the end. ch() has no
  // such limit and gives a zero byte there.
  bool at(size_t p, std::string_view s) const { return src_.substr(p).starts_with(s); }
  char ch(size_t p) const { return p < src_.size() ? src_[p] : '\0'; }

  // " -}}": a white space, a dash, the right delimiter.
  bool atRightTrim(size_t p) const {
    // The two ch() tests must come first: they prove that p + 2 lies within the source, as at()
    // needs.
    return isSpace(ch(p)) && ch(p + 1) == '-' && at(p + 2, kRight);
  }

  // One run of text and the action after it; false at the end of the source.
  bool lexTextAndAction() {
    size_t delim = src_.find(kLeft, pos_);
    size_t begin = pos_;
    size_t end = delim == std::string_view::npos ? src_.size() : delim;
    if (trimNextText_) {
      while (begin < end && isSpace(src_[begin])) ++begin;
      trimNextText_ = false;
    }
    // The dash trims only when white space follows it, so {{-3}} holds the number -3 and {{- 3}} a
    // trimmed 3. That one white space becomes part of the delimiter.
    bool trimLeft =
        delim != std::string_view::npos && ch(delim + 2) == '-' && isSpace(ch(delim + 3));
    if (trimLeft) {
      while (end > begin && isSpace(src_[end - 1])) --end;
    }
    // Text that is empty, or was all white space and got trimmed away, gives no token.
    if (end > begin) emit(TokenKind::Text, begin, end);
    if (delim == std::string_view::npos) return false;

    size_t p = delim + 2 + (trimLeft ? 2 : 0);
    if (at(p, "/*")) return lexComment(delim, p + 2);
    emit(TokenKind::LeftDelim, delim, p);
    pos_ = p;
    return lexInsideAction(delim);
  }

  // Emits no token, not even for the delimiters, so two Text tokens can follow each other. A }}
  // inside the comment does not end it.
  bool lexComment(size_t start, size_t p) {
    size_t close = src_.find("*/", p);
    if (close == std::string_view::npos) {
      fail(start, "unclosed comment");
      return false;
    }
    p = close + 2;
    // Exactly one white space may stand between the comment and the dash; with two, the comment is
    // an error.
    if (atRightTrim(p)) {
      trimNextText_ = true;
      pos_ = p + 4;
    } else if (at(p, kRight)) {
      pos_ = p + 2;
    } else {
      fail(close, "comment ends before closing delimiter");
      return false;
    }
    return true;
  }

  bool lexInsideAction(size_t start) {
    int parens = 0;
    while (true) {
      size_t p = pos_;
      if (p >= src_.size()) {
        fail(start, "unclosed action");
        return false;
      }
      bool trim = atRightTrim(p);
      // Must be tested before white space and numbers: a right trim begins with a space, and its
      // dash would otherwise be read as a sign.
      if (trim || at(p, kRight)) {
        if (parens > 0) {
          fail(p, "unclosed left paren");
          return false;
        }
        size_t delim = trim ? p + 2 : p;
        emit(TokenKind::RightDelim, p, delim + 2);
        pos_ = delim + 2;
        trimNextText_ = trim;
        return true;
      }
      char c = src_[p];
      if (isSpace(c)) {
        // Stops before the space that belongs to a right trim: two spaces and -}} give a Space of
        // one byte and a RightDelim of four. The Space is not empty, because a trim at p was
        // handled above.
        size_t q = p;
        while (q < src_.size() && isSpace(src_[q]) && !atRightTrim(q)) ++q;
        emit(TokenKind::Space, p, q);
        pos_ = q;
        continue;
      }
      switch (c) {
        case '|':
          single(TokenKind::Pipe);
          continue;
        case ',':
          single(TokenKind::Comma);
          continue;
        case '=':
          single(TokenKind::Assign);
          continue;
        case ':':
          if (ch(p + 1) != '=') {
            fail(p, "expected :=");
            return false;
          }
          emit(TokenKind::Declare, p, p + 2);
          pos_ = p + 2;
          continue;
        case '(':
          ++parens;
          single(TokenKind::LeftParen);
          continue;
        case ')':
          if (--parens < 0) {
            fail(p, "unexpected right paren");
            return false;
          }
          single(TokenKind::RightParen);
          continue;
        case '"':
          if (!quoted(TokenKind::String, '"', "unterminated quoted string")) return false;
          continue;
        case '\'':
          if (!quoted(TokenKind::Char, '\'', "unterminated character constant")) return false;
          continue;
        case '`':
          if (!raw()) return false;
          continue;
        case '$':
          // A lone $ is a Variable too. A field after the name is a token of its own: $x.y gives
          // $x and .y.
          word(TokenKind::Variable, p + 1);
          continue;
        case '.':
          // The digit test comes first because isAlnum accepts digits too, and .5 would become a
          // Field.
          if (ascii::isDigit(ch(p + 1))) {
            if (!number()) return false;
          } else if (isAlnum(ch(p + 1))) {
            word(TokenKind::Field, p + 1);
          } else {
            single(TokenKind::Dot);
          }
          continue;
        default:
          break;
      }
      // A sign can only start a number here. A lone one passes as a Number token, which
      // parseNumber refuses.
      if (c == '+' || c == '-' || ascii::isDigit(c)) {
        if (!number()) return false;
      } else if (isAlnum(c)) {
        if (!identifier()) return false;
      } else {
        fail(p, "unrecognized character in action: '" + std::string(1, c) + "'");
        return false;
      }
    }
  }

  void single(TokenKind kind) {
    emit(kind, pos_, pos_ + 1);
    ++pos_;
  }

  void word(TokenKind kind, size_t from) {
    size_t q = from;
    while (q < src_.size() && isAlnum(src_[q])) ++q;
    emit(kind, pos_, q);
    pos_ = q;
  }

  // Looks just for the closing quote; whether the escapes are valid is decided by readPiece when
  // the literal is decoded.
  bool quoted(TokenKind kind, char quote, const char* unterminated) {
    size_t q = pos_ + 1;
    while (true) {
      char c = ch(q);
      // The size is tested as well as the byte: a backslash at the very end moves q past the
      // source, where ch() gives zero.
      if (q >= src_.size() || c == '\n') {
        fail(pos_, unterminated);
        return false;
      }
      // Skipping the byte after a backslash keeps an escaped quote from ending the literal.
      if (c == '\\') {
        q += 2;
        continue;
      }
      ++q;
      if (c == quote) break;
    }
    emit(kind, pos_, q);
    pos_ = q;
    return true;
  }

  bool raw() {
    // A raw string has no escapes and may span lines, so the next backquote closes it.
    size_t close = src_.find('`', pos_ + 1);
    if (close == std::string_view::npos) {
      fail(pos_, "unterminated raw quoted string");
      return false;
    }
    emit(TokenKind::RawString, pos_, close + 1);
    pos_ = close + 1;
    return true;
  }

  // The extent of a number: sign, 0x/0o/0b prefix, _ separators, fraction, e or p exponent;
  // its value is read by the parser.
  bool number() {
    size_t q = pos_;
    if (ch(q) == '+' || ch(q) == '-') ++q;
    std::string_view digits = "0123456789_";
    if (ch(q) == '0' && (ch(q + 1) == 'x' || ch(q + 1) == 'X')) {
      q += 2;
      digits = "0123456789abcdefABCDEF_";
    } else if (ch(q) == '0' && (ch(q + 1) == 'o' || ch(q + 1) == 'O')) {
      q += 2;
      digits = "01234567_";
    } else if (ch(q) == '0' && (ch(q + 1) == 'b' || ch(q + 1) == 'B')) {
      q += 2;
      digits = "01_";
    }
    auto run = [&](std::string_view set) {
      while (q < src_.size() && set.find(src_[q]) != std::string_view::npos) ++q;
    };
    run(digits);
    if (ch(q) == '.') {
      ++q;
      run(digits);
    }
    // The digit set tells the base: the decimal one has 11 characters, the hexadecimal one 23. In
    // hexadecimal e is a digit, so p marks the exponent.
    bool hex = digits.size() > 11;
    char e = ch(q);
    if ((!hex && (e == 'e' || e == 'E')) || (hex && (e == 'p' || e == 'P'))) {
      ++q;
      if (ch(q) == '+' || ch(q) == '-') ++q;
      run("0123456789_");
    }
    // Takes in the rest of the word so that the message shows all of 1.2.3 or 12ab.
    if (isAlnum(ch(q)) || ch(q) == '.') {
      while (q < src_.size() && (isAlnum(src_[q]) || src_[q] == '.')) ++q;
      fail(pos_, "bad number syntax: \"" + std::string(src_.substr(pos_, q - pos_)) + "\"");
      return false;
    }
    emit(TokenKind::Number, pos_, q);
    pos_ = q;
    return true;
  }

  bool identifier() {
    size_t q = pos_;
    while (q < src_.size() && isAlnum(src_[q])) ++q;
    std::string_view w = src_.substr(pos_, q - pos_);
    char next = ch(q);
    // A name must be followed by one of these, so x"y" fails at the quote. A dash is not among
    // them: a right trim needs its white space after a name too.
    bool terminated = q >= src_.size() || isSpace(next) || next == '.' || next == ',' ||
                      next == '|' || next == ':' || next == ')' || next == '(' || at(q, kRight);
    if (!terminated) {
      fail(q, "bad character '" + std::string(1, next) + "' after \"" + std::string(w) + "\"");
      return false;
    }
    TokenKind kind = TokenKind::Identifier;
    // Matches whole words in exact case, so iff and If stay identifiers.
    for (const auto& [name, k] : kWords) {
      if (name == w) kind = k;
    }
    emit(kind, pos_, q);
    pos_ = q;
    return true;
  }

  std::string_view src_;
  size_t pos_ = 0;
  bool trimNextText_ = false;
  // line_ is the line of this offset; lineAt moves the two together.
  size_t lineOffset_ = 0;
  int line_ = 1;
  LexResult result_;
};

}  // namespace

LexResult lex(std::string_view source) {
  return Lexer(source).run();
}

}  // namespace html::detail
