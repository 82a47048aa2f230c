/*
 * Feeds tables of file names and raw byte strings to http::contentTypeForName and
 * http::sniffContentType and compares the content types they return. The two lookups are tested
 * separately: the first sees only a name and answers with an empty string when the name tells it
 * nothing, while the second sees only leading bytes and gives a type in every row here, even for
 * empty input. One test depends on the host's own type table and skips itself where that is
 * absent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/static_files.h"

namespace {

using namespace std::string_literals;

// One row: the input and the type expected for it. In the sniffing table name holds body bytes,
// not a file name, so it is a std::string that can carry NULs.
struct TypeCase {
  std::string name;
  std::string type;
};

// Only the part after the last dot of the last path segment counts, whatever its case:
// "app.js.map" goes by "map", and "dir.css/file" has no extension although its directory does.
TEST(ContentTypeForName, BuiltinTable) {
  const std::vector<TypeCase> cases = {
      {"index.html", "text/html; charset=utf-8"},
      {"old.htm", "text/html; charset=utf-8"},
      {"INDEX.HTML", "text/html; charset=utf-8"},
      {"site.css", "text/css; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"mod.mjs", "text/javascript; charset=utf-8"},
      {"a.json", "application/json"},
      {"app.js.map", "application/json"},
      {"logo.svg", "image/svg+xml"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"favicon.ico", "image/vnd.microsoft.icon"},
      {"a.avif", "image/avif"},
      {"f.woff", "font/woff"},
      {"f.woff2", "font/woff2"},
      {"f.ttf", "font/ttf"},
      {"f.otf", "font/otf"},
      {"robots.txt", "text/plain; charset=utf-8"},
      {"feed.xml", "text/xml; charset=utf-8"},
      {"doc.pdf", "application/pdf"},
      {"m.wasm", "application/wasm"},
      {"site.webmanifest", "application/manifest+json"},
      {"css/dir/site.css", "text/css; charset=utf-8"},
      // Nothing to go by.
      {"README", ""},
      {"trailing.", ""},
      {"x.qqqq", ""},
      {"dir.css/file", ""},
      {"", ""},
  };
  for (const TypeCase& c : cases) {
    EXPECT_EQ(http::contentTypeForName(c.name), c.type) << c.name;
  }
}

// Extensions only the host's /etc/mime.types knows; text types get a charset.
TEST(ContentTypeForName, SystemTable) {
  // Probes with one extension the built-in table lacks; an empty answer means the host cannot
  // supply it, so the rows below would fail for reasons outside the code.
  if (http::contentTypeForName("a.ics").empty()) GTEST_SKIP() << "no /etc/mime.types";
  const std::vector<TypeCase> cases = {
      {"cal.ics", "text/calendar; charset=utf-8"},
      {"cal.ICS", "text/calendar; charset=utf-8"},
      {"a.tar", "application/x-tar"},
  };
  for (const TypeCase& c : cases) {
    EXPECT_EQ(http::contentTypeForName(c.name), c.type) << c.name;
  }
}

TEST(SniffContentType, Table) {
  const std::string html = "text/html; charset=utf-8";
  const std::string text = "text/plain; charset=utf-8";
  const std::string binary = "application/octet-stream";
  // Rows with an embedded NUL need the s suffix, since a plain literal would end at the first NUL
  // and the icon row would become an empty string. In the last two rows the NUL sits at index 512,
  // just past the bytes examined, and then at index 511, the last one that counts.
  const std::vector<TypeCase> cases = {
      {"", text},
      {"hello, world\n", text},
      {"tabs\tand\r\nform\x0c feeds and escape \x1b", text},
      {"<!DOCTYPE html>", html},
      {" \t\r\n\x0c<!doctype HTML >", html},
      {"<html>", html},
      {"<HeAd>", html},
      {"<script src=x>", html},
      {"<iframe>", html},
      {"<h1>Title", html},
      {"<div>", html},
      {"<font>", html},
      {"<table>", html},
      {"<a href=x>", html},
      {"<style>", html},
      {"<title>", html},
      {"<b>", html},
      {"<body>", html},
      {"<br>", html},
      {"<p>", html},
      {"<!-- note -->", html},
      {"<!-->", html},
      // A tag name must end where the opener does.
      {"<bob>", text},
      {"<h2>", text},
      {"<html", text},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"\n<?xml", "text/xml; charset=utf-8"},
      {"%PDF-1.7\n\x01", "application/pdf"},
      {" %PDF-1.7", text},
      {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      {"\x89PNG\r\n\x1A\n\x00\x00"s, "image/png"},
      {"GIF87a", "image/gif"},
      {"GIF89a\x00"s, "image/gif"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, binary},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"text then a NUL \x00"s, binary},
      {"\x7F"
       "ELF\x02\x01"s,
       binary},
      {"\x1C", binary},
      // Only the first 512 bytes count.
      {std::string(512, 'a') + '\x00', text},
      {std::string(511, 'a') + '\x00', binary},
  };
  for (const TypeCase& c : cases) {
    // PrintToString escapes control bytes and NULs, so a failing row stays readable in the log.
    EXPECT_EQ(http::sniffContentType(c.name), c.type) << testing::PrintToString(c.name);
  }
}

}  // namespace
