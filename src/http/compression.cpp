/*
 * Decides whether a reply is worth gzipping and whether the client takes it, then replaces the
 * body with the coded bytes. Checks on the reply come first, then the Vary field, then the
 * request's Accept-Encoding, and compression last. Compressors are kept per thread, so no lock is
 * needed.
 */
#include "http/compression.h"

#include <libdeflate.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "text/ascii.h"

namespace http {
namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// Allocating a compressor costs more than compressing a page, so each thread keeps its own.
libdeflate_compressor* compressorFor(int level) {
  // One slot for each level from 0 to 12; at() throws for anything else. The slot keeps ownership
  // until the thread ends, so callers must not free the pointer. A failed allocation leaves the
  // slot null and is tried again on the next call.
  thread_local std::array<Compressor, 13> compressors;
  Compressor& slot = compressors.at(static_cast<size_t>(level));
  if (!slot) slot.reset(libdeflate_alloc_compressor(level));
  return slot.get();
}

// The q value of one Accept-Encoding element's parameters ("q=0.5"); 1 when absent, 0 when
// malformed so that a garbled element never turns a coding on.
double qualityOf(std::string_view params) {
  while (!params.empty()) {
    std::string_view param = nextListElement(params, ';');
    size_t eq = param.find('=');
    if (eq == std::string_view::npos ||
        !ascii::equalsIgnoreCase(trimOws(param.substr(0, eq)), "q")) {
      continue;
    }
    std::string value(trimOws(param.substr(eq + 1)));
    // Five characters fit the longest legal form, such as 0.125.
    if (value.empty() || value.size() > 5 || (value[0] != '0' && value[0] != '1')) return 0;
    // Letting only digits and dots through keeps strtod from reading exponents or hex, so 1e3
    // counts as malformed.
    for (char c : value) {
      if (!ascii::isDigit(c) && c != '.') return 0;
    }
    return std::strtod(value.c_str(), nullptr);
  }
  return 1;
}

}  // namespace

// An entry that names gzip overrules "*" wherever it stands: "gzip;q=0, *" refuses, while "br,
// *;q=0.5" accepts. Repeated header fields are read as one list, the last matching entry counts,
// and a request without the header gets no gzip.
bool acceptsGzip(const Request& request) {
  std::optional<double> gzipQ;
  std::optional<double> anyQ;
  for (const auto& [name, value] : request.headers) {
    if (!ascii::equalsIgnoreCase(name, "Accept-Encoding")) continue;
    std::string_view list = value;
    while (!list.empty()) {
      std::string_view element = nextListElement(list, ',');
      size_t semi = element.find(';');
      std::string_view coding = trimOws(element.substr(0, semi));
      double q = semi == std::string_view::npos ? 1 : qualityOf(element.substr(semi + 1));
      if (ascii::equalsIgnoreCase(coding, "gzip") || ascii::equalsIgnoreCase(coding, "x-gzip")) {
        gzipQ = q;
      } else if (coding == "*") {
        anyQ = q;
      }
    }
  }
  if (gzipQ) return *gzipQ > 0;
  return anyQ && *anyQ > 0;
}

bool compressibleType(std::string_view contentType) {
  // Parameters are cut off first, so "text/html; charset=utf-8" is compared as text/html.
  std::string_view type = trimOws(contentType.substr(0, contentType.find(';')));
  if (type.size() > 5 && ascii::equalsIgnoreCase(type.substr(0, 5), "text/")) return true;
  for (std::string_view known : {"application/json", "application/javascript", "application/xml",
                                 "image/svg+xml", "application/manifest+json"}) {
    if (ascii::equalsIgnoreCase(type, known)) return true;
  }
  return type.ends_with("+json") || type.ends_with("+xml");
}

// The buffer has the worst-case size for this input, and the string is then cut to the bytes
// written. Empty input gives nullopt, since no result is smaller than it.
std::optional<std::string> gzipBytes(std::string_view bytes, int level) {
  libdeflate_compressor* compressor = compressorFor(level);
  if (compressor == nullptr) return std::nullopt;
  std::string out(libdeflate_gzip_compress_bound(compressor, bytes.size()), '\0');
  size_t n =
      libdeflate_gzip_compress(compressor, bytes.data(), bytes.size(), out.data(), out.size());
  if (n == 0 || n >= bytes.size()) return std::nullopt;
  out.resize(n);
  return out;
}

void varyOnAcceptEncoding(Response& response) {
  HeaderList& headers = response.finalHeaders();
  for (auto& [name, value] : headers) {
    if (!ascii::equalsIgnoreCase(name, "Vary")) continue;
    // "*" already covers every request header, so it stays as it is; "Cookie" becomes "Cookie,
    // Accept-Encoding".
    if (value.find("Accept-Encoding") == std::string::npos && value != "*") {
      value += ", Accept-Encoding";
    }
    return;
  }
  headers.emplace_back("Vary", "Accept-Encoding");
}

void compressReply(const Request& request, Response& response) {
  int status = response.status();
  // 1xx, 204 and 304 replies carry no body, and a 206 body is a byte range that its Content-Range
  // describes, which coding would falsify.
  if (status < 200 || status == 204 || status == 206 || status == 304) return;
  if (response.file().open() || !response.shared().empty()) return;
  if (response.body().size() < kMinGzipBytes) return;
  if (response.header("Content-Encoding")) return;
  std::optional<std::string_view> type = response.header("Content-Type");
  if (!type || !compressibleType(*type)) return;
  // Set before the client's header is examined, so the plain variant carries it too; otherwise a
  // cache could hand one client's variant to another that needs the other.
  varyOnAcceptEncoding(response);
  if (!acceptsGzip(request)) return;
  // Level 4: most of the gain of the slower levels at a fraction of the CPU, per reply.
  std::optional<std::string> coded = gzipBytes(response.body(), 4);
  if (!coded) return;
  // Body and header change together: coded bytes without Content-Encoding would reach the client
  // as garbage.
  response.mutableBody() = std::move(*coded);
  response.finalHeaders().emplace_back("Content-Encoding", "gzip");
}

}  // namespace http
