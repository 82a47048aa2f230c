#include "http/static_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using http::HeaderList;
using namespace std::string_literals;

// Every file gets this mtime (plus half a second, which Last-Modified must drop).
constexpr time_t kMtime = 784111777;
constexpr char kLastModified[] = "Sun, 06 Nov 1994 08:49:37 GMT";

constexpr char kHtml[] = "text/html; charset=utf-8";
constexpr char kText[] = "text/plain; charset=utf-8";
constexpr char kCss[] = "text/css; charset=utf-8";

const std::string kRootIndex = "<p>root index</p>\n";
const std::string kSubIndex = "<p>sub index</p>\n";
const std::string kCssBody = "body { color: red; }\n";
const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
const std::string kBlob = "\x01\x02\x03 binary\x00"s;
const std::string kHtmlNoExt = "\n  <!DOCTYPE html><html></html>";
const std::string kPasswd = "decoy inside root\n";

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Case {
  const char* name;
  std::string method;
  std::string path;  // request.path as the router saw it
  std::string query;
  std::string relative;
  HeaderList requestHeaders;
  int status;
  HeaderList headers;  // exactly these, in any order
  std::string body;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

HeaderList ok(const std::string& type) {
  return {{"Content-Type", type}, {"Last-Modified", kLastModified}, {"Accept-Ranges", "bytes"}};
}
HeaderList partial(const std::string& type, const std::string& range) {
  HeaderList h = ok(type);
  h.emplace_back("Content-Range", range);
  return h;
}
HeaderList unsatisfiable(const std::string& range) {
  return {{"Last-Modified", kLastModified}, {"Accept-Ranges", "bytes"}, {"Content-Range", range}};
}
const HeaderList kNotModified{{"Last-Modified", kLastModified}};
HeaderList redirect(const std::string& location) {
  return {{"Location", location}};
}

Case get(const char* name, std::string relative, int status, HeaderList headers, std::string body,
         HeaderList requestHeaders = {}) {
  std::string path = "/static/" + relative;
  return {name,
          "GET",
          path,
          "",
          std::move(relative),
          std::move(requestHeaders),
          status,
          std::move(headers),
          std::move(body)};
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // Types from the extension, case-insensitively.
      get("CssByExtension", "style.css", 200, ok(kCss), kCssBody),
      get("JsByExtension", "app.js", 200, ok("text/javascript; charset=utf-8"), "let a = 1;\n"),
      get("JsonByExtension", "data.json", 200, ok("application/json"), "{\"a\":1}"),
      get("UpperCaseExtension", "UPPER.PNG", 200, ok("image/png"), kPng),
      get("EmptyTxt", "empty.txt", 200, ok(kText), ""),
      // Sniffed when the extension says nothing.
      get("SniffedText", "notes", 200, ok(kText), "plain words\n"),
      get("SniffedHtml", "page.qqq", 200, ok(kHtml), kHtmlNoExt),
      get("SniffedBinary", "blob", 200, ok("application/octet-stream"), kBlob),
      get("SniffedGif", "pic", 200, ok("image/gif"), "GIF89a\x01\x00"s),
      get("SniffedEmpty", "empty", 200, ok(kText), ""),
      get("SymlinkInsideRoot", "link.css", 200, ok(kCss), kCssBody),

      get("Missing", "nope.css", 404, {}, ""),
      get("MissingInMissingDir", "nodir/nope.css", 404, {}, ""),
      get("FileWithTrailingSlashIsTheFile", "style.css/", 200, ok(kCss), kCssBody),
      get("Fifo", "pipe", 404, {}, ""),

      // ".." stays at the top: the secret beside root is never reachable.
      get("DotDot", "../secret.txt", 404, {}, ""),
      get("DotDotTwice", "../../secret.txt", 404, {}, ""),
      get("DotDotAfterSegment", "a/../../secret.txt", 404, {}, ""),
      get("DotDotFromSubdir", "sub/../../secret.txt", 404, {}, ""),
      get("DecodedSlashDotDot", "/../secret.txt", 404, {}, ""),  // from "/static/..%2fsecret.txt"
      get("DotDotResolvesUnderRoot", "../../etc/passwd", 200, ok(kText), kPasswd),
      get("AbsoluteResolvesUnderRoot", "/etc/passwd", 200, ok(kText), kPasswd),
      get("DotSegments", "sub/./.././/style.css", 200, ok(kCss), kCssBody),
      get("BackslashIsLiteral", "back\\slash.txt", 200, ok(kText), "backslash file\n"),
      get("BackslashDotDotIsLiteral", "..\\secret.txt", 404, {}, ""),
      get("EncodedDotsAreLiteral", "%2e%2e/secret.txt", 404, {}, ""),
      get("Nul", "style.css\0.png"s, 404, {}, ""),
      get("NulAtEnd", "style.css\0"s, 404, {}, ""),

      // Directories.
      {"DirRedirectKeepsQuery",
       "GET",
       "/static/sub",
       "x=1&y=a%20b",
       "sub",
       {},
       301,
       redirect("/static/sub/?x=1&y=a%20b"),
       ""},
      {"DirRedirectNoQuery",
       "HEAD",
       "/static/noindex",
       "",
       "noindex",
       {},
       301,
       redirect("/static/noindex/"),
       ""},
      {"DirRedirectEscapes",
       "GET",
       "/static/odd dir%",
       "",
       "odd dir%",
       {},
       301,
       redirect("/static/odd%20dir%25/"),
       ""},
      {"DirRedirectDotSegment",
       "GET",
       "/static/sub/.",
       "",
       "sub/.",
       {},
       301,
       redirect("/static/sub/./"),
       ""},
      get("DirIndex", "sub/", 200, ok(kHtml), kSubIndex),
      get("DirWithoutIndex", "noindex/", 404, {}, ""),
      get("DirIndexIsADirectory", "trap/", 404, {}, ""),
      get("RootIndex", "", 200, ok(kHtml), kRootIndex),
      get("RootViaDotDot", "../", 200, ok(kHtml), kRootIndex),

      // If-Modified-Since, compared in whole seconds.
      get("ImsEqual", "style.css", 304, kNotModified, "",
          {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}),
      get("ImsLater", "style.css", 304, kNotModified, "",
          {{"if-modified-since", "Mon, 07 Nov 1994 00:00:00 GMT"}}),
      get("ImsRfc850", "style.css", 304, kNotModified, "",
          {{"If-Modified-Since", "Sunday, 06-Nov-94 08:49:37 GMT"}}),
      get("ImsAsctime", "style.css", 304, kNotModified, "",
          {{"If-Modified-Since", "Sun Nov  6 08:49:37 1994"}}),
      get("ImsOneSecondEarlier", "style.css", 200, ok(kCss), kCssBody,
          {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}}),
      get("ImsGarbage", "style.css", 200, ok(kCss), kCssBody, {{"If-Modified-Since", "yesterday"}}),
      get("ImsImpossibleDate", "style.css", 200, ok(kCss), kCssBody,
          {{"If-Modified-Since", "Thu, 31 Nov 1994 08:49:37 GMT"}}),
      get("ImsBadDayName", "style.css", 200, ok(kCss), kCssBody,
          {{"If-Modified-Since", "Xyz, 07 Nov 1994 08:49:37 GMT"}}),
      get("ImsOnDirIndex", "sub/", 304, kNotModified, "",
          {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}),
      get("ImsBeatsRange", "digits.txt", 304, kNotModified, "",
          {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}, {"Range", "bytes=0-1"}}),

      // Single byte ranges.
      get("RangeClosed", "digits.txt", 206, partial(kText, "bytes 2-5/10"), "2345",
          {{"Range", "bytes=2-5"}}),
      get("RangeOneByte", "digits.txt", 206, partial(kText, "bytes 0-0/10"), "0",
          {{"Range", "bytes=0-0"}}),
      get("RangeOpen", "digits.txt", 206, partial(kText, "bytes 7-9/10"), "789",
          {{"Range", "bytes=7-"}}),
      get("RangeSuffix", "digits.txt", 206, partial(kText, "bytes 7-9/10"), "789",
          {{"Range", "bytes=-3"}}),
      get("RangeSuffixLongerThanFile", "digits.txt", 206, partial(kText, "bytes 0-9/10"),
          "0123456789", {{"Range", "bytes=-20"}}),
      get("RangeEndClamped", "digits.txt", 206, partial(kText, "bytes 8-9/10"), "89",
          {{"Range", "bytes=8-100"}}),
      get("RangeHugeEndClamped", "digits.txt", 206, partial(kText, "bytes 9-9/10"), "9",
          {{"Range", "bytes=9-99999999999999999999999"}}),
      get("RangeIgnoresIfRange", "digits.txt", 206, partial(kText, "bytes 1-2/10"), "12",
          {{"Range", "bytes=1-2"}, {"If-Range", "\"other\""}}),
      get("RangeOws", "digits.txt", 206, partial(kText, "bytes 3-4/10"), "34",
          {{"Range", "bytes= 3-4 ,"}}),
      get("RangeStartAtSize", "digits.txt", 416, unsatisfiable("bytes */10"), "",
          {{"Range", "bytes=10-"}}),
      get("RangeHugeStart", "digits.txt", 416, unsatisfiable("bytes */10"), "",
          {{"Range", "bytes=99999999999999999999999-"}}),
      get("RangeZeroSuffix", "digits.txt", 416, unsatisfiable("bytes */10"), "",
          {{"Range", "bytes=-0"}}),
      get("RangeOnEmptyFile", "empty.txt", 416, unsatisfiable("bytes */0"), "",
          {{"Range", "bytes=0-"}}),
      get("RangeReversed", "digits.txt", 200, ok(kText), "0123456789", {{"Range", "bytes=5-2"}}),
      get("RangeSeveral", "digits.txt", 200, ok(kText), "0123456789", {{"Range", "bytes=0-1,4-5"}}),
      get("RangeOtherUnit", "digits.txt", 200, ok(kText), "0123456789", {{"Range", "items=0-1"}}),
      get("RangeNotNumbers", "digits.txt", 200, ok(kText), "0123456789", {{"Range", "bytes=a-b"}}),
      get("RangeNoDash", "digits.txt", 200, ok(kText), "0123456789", {{"Range", "bytes=3"}}),
      get("RangeBareDash", "digits.txt", 200, ok(kText), "0123456789", {{"Range", "bytes=-"}}),
      get("RangeSigned", "digits.txt", 200, ok(kText), "0123456789", {{"Range", "bytes=+1-2"}}),
      get("RangeEmptyList", "digits.txt", 200, ok(kText), "0123456789", {{"Range", "bytes=,"}}),

      // HEAD answers exactly like GET, body included (the connection drops it).
      {"HeadFile", "HEAD", "/static/style.css", "", "style.css", {}, 200, ok(kCss), kCssBody},
      {"HeadRange",
       "HEAD",
       "/static/digits.txt",
       "",
       "digits.txt",
       {{"Range", "bytes=-2"}},
       206,
       partial(kText, "bytes 8-9/10"),
       "89"},
      {"HeadMissing", "HEAD", "/static/nope", "", "nope", {}, 404, {}, ""},
      {"HeadIms",
       "HEAD",
       "/static/",
       "",
       "",
       {{"If-Modified-Since", kLastModified}},
       304,
       kNotModified,
       ""},
  };
  return all;
}

class StaticFilesTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quillon-static-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    root_ = base_ / "root";

    writeFile(base_ / "secret.txt", "TOP SECRET\n");
    writeFile(root_ / "index.html", kRootIndex);
    writeFile(root_ / "style.css", kCssBody);
    writeFile(root_ / "app.js", "let a = 1;\n");
    writeFile(root_ / "data.json", "{\"a\":1}");
    writeFile(root_ / "UPPER.PNG", kPng);
    writeFile(root_ / "empty.txt", "");
    writeFile(root_ / "empty", "");
    writeFile(root_ / "notes", "plain words\n");
    writeFile(root_ / "page.qqq", kHtmlNoExt);
    writeFile(root_ / "blob", kBlob);
    writeFile(root_ / "pic", "GIF89a\x01\x00"s);
    writeFile(root_ / "digits.txt", "0123456789");
    writeFile(root_ / "back\\slash.txt", "backslash file\n");
    writeFile(root_ / "etc" / "passwd", kPasswd);
    writeFile(root_ / "sub" / "index.html", kSubIndex);
    writeFile(root_ / "noindex" / "file.txt", "file\n");
    writeFile(root_ / "odd dir%" / "index.html", "odd\n");
    fs::create_directories(root_ / "trap" / "index.html");
    fs::create_symlink("style.css", root_ / "link.css");
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);

    const timespec times[2] = {{kMtime, 500000000}, {kMtime, 500000000}};
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.is_symlink()) continue;
      ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, 0), 0) << entry.path();
    }
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  fs::path base_;
  fs::path root_;
};

TEST_P(StaticFilesTest, Serves) {
  const Case& c = GetParam();
  http::StaticFiles files(root_.string(), "/static");
  http::Request request;
  request.method = c.method;
  request.path = c.path;
  request.query = c.query;
  request.headers = c.requestHeaders;
  http::Response response;

  files.serve(request, c.relative, response);

  EXPECT_EQ(response.status(), c.status);
  HeaderList got = response.headers();
  HeaderList want = c.headers;
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(response.body(), c.body);
  EXPECT_EQ(response.body().find("TOP SECRET"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, StaticFilesTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A root given with trailing slashes, or as "/" itself, still serves the same tree.
TEST(StaticFilesRoot, TrailingSlashes) {
  std::string tmpl = (fs::temp_directory_path() / "quillon-static-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  fs::path dir = tmpl;
  writeFile(dir / "a.txt", "a\n");

  struct Row {
    std::string root;
    std::string relative;
  };
  for (const Row& row : {Row{dir.string() + "/", "a.txt"}, Row{dir.string() + "//", "/a.txt"},
                         Row{"/", dir.string().substr(1) + "/a.txt"}}) {
    SCOPED_TRACE(row.root + " | " + row.relative);
    http::StaticFiles files(row.root, "/static");
    http::Request request;
    request.method = "GET";
    request.path = "/static/" + row.relative;
    http::Response response;
    files.serve(request, row.relative, response);
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(response.body(), "a\n");
    EXPECT_EQ(response.header("Content-Type"), kText);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
