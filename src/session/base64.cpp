/*
 * Converts between bytes and padded base64 text, three bytes to four characters. Encoding indexes
 * the alphabet string directly, while decoding uses a 256-entry table derived from the same
 * string, so both directions follow one definition. A bad length or character makes decoding
 * return an error text and no partial output.
 */
#include "session/base64.h"

#include <array>

namespace session {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view charactersOf(Alphabet alphabet) {
  return alphabet == Alphabet::Standard ? kStandard : kUrlSafe;
}

// Character -> six bits, or -1.
std::array<int, 256> decodingTable(std::string_view characters) {
  std::array<int, 256> table;
  table.fill(-1);
  for (size_t i = 0; i < characters.size(); ++i) {
    table[static_cast<unsigned char>(characters[i])] = static_cast<int>(i);
  }
  return table;
}

}  // namespace

std::string base64Encode(std::string_view bytes, Alphabet alphabet) {
  std::string_view characters = charactersOf(alphabet);
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number that is cut into four six-bit indexes: "Man" is 0x4D616E,
    // giving 19, 22, 5, 46 and so "TWFu".
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += characters[v >> 18];
    out += characters[(v >> 12) & 63];
    out += characters[(v >> 6) & 63];
    out += characters[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One byte left over fills two characters, the second padded with four zero bits: "M" becomes
  // "TQ==".
  if (rest == 1) {
    unsigned v = at(i) << 16;
    out += characters[v >> 18];
    out += characters[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += characters[v >> 18];
    out += characters[(v >> 12) & 63];
    out += characters[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::expected<std::string, std::string> base64Decode(std::string_view text, Alphabet alphabet) {
  static const std::array<int, 256> kStandardTable = decodingTable(kStandard);
  static const std::array<int, 256> kUrlSafeTable = decodingTable(kUrlSafe);
  const std::array<int, 256>& table =
      alphabet == Alphabet::Standard ? kStandardTable : kUrlSafeTable;

  if (text.size() % 4 != 0) {
    return std::unexpected("illegal base64 data at input byte " + std::to_string(text.size()));
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int padding = 0;
    // Padding is recognised in the last group only: 2 for "TQ==", 1 for "TWE=".
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    unsigned v = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Padded places shift in zeros so that v still spans 24 bits and the shifts below pick the
      // right bytes.
      if (k >= 4 - static_cast<size_t>(padding)) {
        v <<= 6;
        continue;
      }
      // The cast keeps bytes from 128 up from becoming negative indexes. "=" has no entry in the
      // table, so misplaced padding is refused here as well.
      int bits = table[static_cast<unsigned char>(text[i + k])];
      if (bits < 0)
        return std::unexpected("illegal base64 data at input byte " + std::to_string(i + k));
      v = (v << 6) | static_cast<unsigned>(bits);
    }
    out += static_cast<char>(v >> 16);
    if (padding < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

}  // namespace session
