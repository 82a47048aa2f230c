// Feeds arbitrary bytes to the session cookie reader, to the value deserialiser and to both
// base64 alphabets, and as a Cookie field (which a 64 KiB header block can fill) to the
// request's cookie lookup and on to the reader. Rejections are expected; crashes, hangs and
// sanitizer reports are findings.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/request.h"
#include "session/base64.h"
#include "session/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const session::Store store("secret");
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t seen = 0;

  if (auto values = store.decode("currentsession", bytes, 1767225600)) seen += values->size();
  if (auto values = session::deserializeValues(bytes)) seen += values->size();
  for (auto alphabet : {session::Alphabet::Standard, session::Alphabet::UrlSafe}) {
    if (auto decoded = session::base64Decode(bytes, alphabet)) {
      seen += decoded->size();
      // A cookie that base64-decodes is worth a trip through the deserialiser as well.
      if (auto values = session::deserializeValues(*decoded)) seen += values->size();
    }
  }

  http::Request request;
  request.headers.emplace_back("Cookie", std::string(bytes));
  if (auto cookie = request.cookie("currentsession")) {
    if (auto values = store.decode("currentsession", *cookie, 1767225600)) seen += values->size();
  }
  return seen == static_cast<std::size_t>(-1);
}
