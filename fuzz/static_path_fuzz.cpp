// Serves arbitrary paths, ranges and dates from a small tree with files beside it that must
// never be reached. Findings: a crash, a sanitizer report, or a reply that breaks the handler's
// promises (a byte from outside the root, a status it never gives, a bad range or Location).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "http/static_files.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOutside = "OUTSIDE-THE-ROOT";

// File contents under the root, by path relative to it.
const std::map<std::string, std::string> kTree = {
    {"a.txt", "alpha bravo charlie"},
    {"style.css", "body { color: red }"},
    {"sub/index.html", "<p>sub index</p>"},
    {"sub/b.js", "console.log(1)"},
    {"deep/x/y.bin", std::string("\x00\x01\x02\xff", 4)},
    {"empty/.keep", ""},
};

struct Fixture {
  std::string top;
  std::unique_ptr<http::StaticFiles> files;

  Fixture() {
    char pattern[] = "/tmp/quillon-fuzz-static-XXXXXX";
    top = mkdtemp(pattern);
    for (const auto& [name, bytes] : kTree) write(top + "/root/" + name, bytes);
    // Beside the root, including a sibling whose name starts like the root's.
    write(top + "/secret.txt", std::string(kOutside));
    write(top + "/root-sibling/leak.txt", std::string(kOutside));
    // With the in-memory copies of small files on, as the router mounts it.
    files = std::make_unique<http::StaticFiles>(top + "/root", "/static", size_t{1024} * 1024);
  }

  static void write(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture;  // lives as long as the process
  return *f;
}

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "static path finding: %s\n", what);
    abort();
  }
}

bool isServedBody(std::string_view body) {
  if (body.empty()) return true;
  for (const auto& [name, bytes] : kTree) {
    if (bytes.find(body) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fixture();
  return 0;
}

// Input: one method byte, then the path, a Range value and an If-Modified-Since value
// separated by newlines (the path may hold any other byte).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kMethods[] = {"GET", "HEAD"};
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  auto nextLine = [&rest]() {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return std::string(line);
  };
  std::string relative = nextLine();
  std::string range = nextLine();
  std::string since = nextLine();

  http::Request request;
  request.method = kMethods[data[0] & 1];
  request.path = "/static/" + relative;
  request.target = request.path;
  if (data[0] & 2) request.query = "q=1";
  if (!range.empty()) request.headers.emplace_back("Range", range);
  if (!since.empty()) request.headers.emplace_back("If-Modified-Since", since);

  http::Response response;
  fixture().files->serve(request, relative, response);

  int status = response.status();
  require(status == 200 || status == 206 || status == 301 || status == 304 || status == 404 ||
              status == 416,
          "unexpected status");
  // What the connection sends: the written bytes, then a kept file's bytes or a file span.
  std::string body = response.body();
  body += response.shared();
  require(http::appendFileSpan(response.file(), body), "a file span past the file's end");
  require(body.find(kOutside) == std::string::npos, "a file outside the root");
  require(isServedBody(body), "a body that is no part of a served file");
  if (status == 206) require(response.header("Content-Range").has_value(), "206 without range");
  if (status != 200 && status != 206) require(body.empty(), "a body on a non-200");
  if (status == 301) {
    std::string_view location = response.header("Location").value_or("");
    require(location.starts_with("/") && !location.starts_with("//"), "Location leaves the site");
    for (unsigned char c : location) require(c > 0x20 && c < 0x7f, "Location holds a raw byte");
  }
  return 0;
}
