// Content coding of replies: gzip for text types when the client accepts it.
//
// Pure functions plus one compressor per thread; safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"

namespace http {

// Bodies shorter than this gain nothing worth the coding's header and the CPU.
inline constexpr size_t kMinGzipBytes = 256;

// True when the Accept-Encoding of request admits gzip (by name, x-gzip or "*", with q > 0).
bool acceptsGzip(const Request& request);

// True for content types that compress well: text/*, JSON, JavaScript, XML and SVG.
bool compressibleType(std::string_view contentType);

// bytes in the gzip format at a libdeflate level (1 fast .. 12 smallest); nullopt when the
// result would not be smaller.
std::optional<std::string> gzipBytes(std::string_view bytes, int level);

// Adds "Accept-Encoding" to the reply's Vary field, keeping what is there.
void varyOnAcceptEncoding(Response& response);

// The connection's last step before a reply's head is written: a committed in-memory body of
// a compressible type, long enough and not already coded, gets Vary and, when the client
// accepts it, gzip. HEAD is coded like GET so that both carry the same headers.
void compressReply(const Request& request, Response& response);

}  // namespace http
