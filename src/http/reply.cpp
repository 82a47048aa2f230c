#include "http/reply.h"

#include "html/template_set.h"

namespace http {
namespace {

void begin(Context& ctx, int status, std::string_view contentType) {
  Response& response = ctx.response;
  response.setStatus(status);
  if (!response.header("Content-Type")) response.setHeader("Content-Type", contentType);
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  size_t length;
  unsigned min;
  unsigned codePoint;
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) {
    length = 2, min = 0x80, codePoint = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3, min = 0x800, codePoint = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, codePoint = b & 0x07;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
  }
  if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return 0;
  }
  return length;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t length = utf8SequenceLength(text, i);
      if (length == 0) {
        out += "\\ufffd";
        ++i;
      } else if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
        // U+2028 and U+2029 end lines in older JavaScript.
        out += (text[i + 2] == '\xA8') ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Control characters, and <, > and & so the text is safe inside HTML too.
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void textReply(Context& ctx, int status, std::string_view text) {
  begin(ctx, status, kTextType);
  ctx.response.write(text);
}

void jsonReply(Context& ctx, int status,
               std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  std::string body = "{";
  for (const auto& [name, value] : members) {
    if (body.size() > 1) body += ',';
    appendJsonString(body, name);
    body += ':';
    appendJsonString(body, value);
  }
  body += '}';
  begin(ctx, status, kJsonType);
  ctx.response.write(body);
}

void invalidJsonReply(Context& ctx) {
  jsonReply(ctx, 400, {{"error", "Invalid JSON"}});
}

void pageReply(Context& ctx, int status, std::string_view templateName,
               const std::map<std::string, std::string>& values) {
  begin(ctx, status, kHtmlType);
  std::string out;
  std::expected<void, std::string> rendered =
      ctx.templates ? ctx.templates->render(templateName, values, out)
                    : std::unexpected(std::string("no templates are loaded"));
  if (!out.empty()) ctx.response.write(out);
  if (!rendered) {
    ctx.errors.push_back(rendered.error());
    ctx.aborted = true;
  }
}

}  // namespace http
