// Decodes arbitrary bytes as an account request body and reads the two fields the account
// handlers use. Rejected bodies are expected; crashes, hangs and sanitizer reports are findings.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "accounts/request_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto decoded = accounts::RequestBody::decode(body);
  if (!decoded) return 0;
  std::size_t seen = 0;
  for (const char* field : {"username", "password"}) {
    if (auto text = decoded->text(field)) seen += text->size();
  }
  return seen == static_cast<std::size_t>(-1);
}
