/*
 * Runs http::StaticFiles against real directory trees and checks the status, headers and file span
 * of its replies. Rows from cases() each run in the StaticFilesTest fixture, which builds a new
 * tree, sends one request through serve() and compares the whole reply with the row. The tests
 * after it make their own directories to cover the spelling of the root, large files, files that
 * change on disk, and writes after a span. A reply holds an open file and not its bytes, so the
 * content is read only when servedBody() or appendFileSpan() runs, and changes made in between can
 * show.
 */
#include "http/static_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using http::HeaderList;
using namespace std::string_literals;

// Every file gets this mtime (plus half a second, which Last-Modified must drop).
constexpr time_t kMtime = 784111777;
// This is kMtime written as an HTTP date; the two must change together, as must the dates in the
// If-Modified-Since rows.
constexpr char kLastModified[] = "Sun, 06 Nov 1994 08:49:37 GMT";

constexpr char kHtml[] = "text/html; charset=utf-8";
constexpr char kText[] = "text/plain; charset=utf-8";
constexpr char kCss[] = "text/css; charset=utf-8";

const std::string kRootIndex = "<p>root index</p>\n";
const std::string kSubIndex = "<p>sub index</p>\n";
const std::string kCssBody = "body { color: red; }\n";
// The s suffix keeps the NULs inside this string and the one at the end of kBlob; without it both
// would be cut at the first NUL.
const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
const std::string kBlob = "\x01\x02\x03 binary\x00"s;
// Begins with a newline and spaces, so it is taken for HTML only if sniffing skips whitespace
// before the doctype.
const std::string kHtmlNoExt = "\n  <!DOCTYPE html><html></html>";
const std::string kPasswd = "decoy inside root\n";

// Creates missing parent directories and replaces any existing content. The stream is a temporary,
// so it is flushed and closed by the end of the statement, and a caller can stamp, serve or rename
// the file straight away.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// What the connection would send as the body: the reply's bytes, then its file span as the
// file holds it now.
std::string servedBody(const http::Response& response) {
  std::string out = response.body();
  // Also runs for replies with no file, such as a 404 or a redirect, where appending must succeed
  // and add nothing. A false result means the file no longer holds the whole span.
  EXPECT_TRUE(http::appendFileSpan(response.file(), out));
  return out;
}

// A fresh directory under the temporary one, removed with the object.
struct TempDir {
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "quillon-static-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer, and tmpl
    // holds the real name only afterwards. EXPECT is used because the ASSERT macros return from
    // the function, which a constructor does not allow.
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
    path = tmpl;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// Sends one request with an empty query and hands back the reply with its span still unread, so a
// caller can alter the file before reading it. Here request.path is always the prefix plus
// relative, as it is in get().
http::Response serveOne(const http::StaticFiles& files, const std::string& method,
                        const std::string& relative, HeaderList headers = {}) {
  http::Request request;
  request.method = method;
  request.path = "/static/" + relative;
  request.headers = std::move(headers);
  http::Response response;
  files.serve(request, relative, response);
  return response;
}

// One request and the complete reply expected for it. The path and the relative part are stored
// separately because serve() takes both: relative picks the file, while path is what a redirect is
// built from.
struct Case {
  // Becomes part of the test's name, so it must be unique in the table and use only characters
  // googletest accepts there, which excludes spaces and dashes.
  const char* name;
  std::string method;
  std::string path;  // request.path as the router saw it
  std::string query;
  std::string relative;
  HeaderList requestHeaders;
  int status;
  HeaderList headers;  // exactly these, in any order
  // The bytes the file span must yield, not bytes held in the reply; empty for errors, redirects
  // and 304.
  std::string body;
};

// Googletest finds this by argument-dependent lookup and prints the row's name; otherwise it would
// dump the raw bytes of the struct on a failure.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The full header set of a 200 reply. Since rows are compared exactly, a header added to or
// dropped from such replies has to be changed here, and partial() follows along.
HeaderList ok(const std::string& type) {
  return {{"Content-Type", type},
          {"Last-Modified", kLastModified},
          {"Accept-Ranges", "bytes"},
          {"Cache-Control", "no-cache"}};
}
// A 206 reply is a 200 reply plus Content-Range, which gives inclusive first and last offsets and
// the full size. For "bytes=-3" on the ten bytes of digits.txt the start is 10 - 3 = 7 and the end
// is 9, so the range is "bytes 7-9/10" and the body "789". An end past the file is clamped:
// "bytes=8-100" gives "bytes 8-9/10".
HeaderList partial(const std::string& type, const std::string& range) {
  HeaderList h = ok(type);
  h.emplace_back("Content-Range", range);
  return h;
}
HeaderList unsatisfiable(const std::string& range) {
  return {{"Last-Modified", kLastModified},
          {"Accept-Ranges", "bytes"},
          {"Content-Range", range},
          {"Cache-Control", "no-cache"}};
}
// A 304 carries neither Content-Type nor Accept-Ranges. The files are stamped half a second past
// 08:49:37, so a request date of exactly 08:49:37 matches only if the fraction is dropped before
// comparing; 08:49:36 is too early and gets a 200. A date that cannot be parsed is ignored and
// also gets a 200.
const HeaderList kNotModified{{"Last-Modified", kLastModified}, {"Cache-Control", "no-cache"}};
// The location comes from the request path, with a slash added and not from the resolved file:
// "/static/sub/." becomes "/static/sub/./". The path is escaped again, so "odd dir%" turns into
// "odd%20dir%25/", but the query is appended as it came, leaving "a%20b" untouched.
HeaderList redirect(const std::string& location) {
  return {{"Location", location}};
}

// Makes a GET row with no query. Rows that need HEAD, a query, or a path without the usual form
// are written out in full.
Case get(const char* name, std::string relative, int status, HeaderList headers, std::string body,
         HeaderList requestHeaders = {}) {
  // Built before relative is moved into the row below; the path keeps dot segments and NULs
  // exactly as given.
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

// The request table, built on the first call and shared afterwards. It reads constants such as
// kPng and kNotModified, so they must be initialised before anyone calls it.
const std::vector<Case>& cases() {
  // Path rows resolve relative segment by segment, and ".." at the top stays there:
  // "../../etc/passwd" ends up at etc/passwd under the root and finds the decoy, whereas
  // "../secret.txt" looks for a secret.txt inside the root, where there is none, and gives 404.
  // "sub/./.././/style.css" enters sub, leaves it again, and skips the "." and empty segments.
  // Backslashes and percent signs are ordinary characters at this stage, so "%2e%2e" is merely a
  // directory name that does not exist.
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

      // HEAD answers exactly like GET, file span included (the connection does not send it).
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

// Each row gets its own newly built tree, so rows can run in any order or alone. The tree must
// contain what cases() names, with the same content, so a new row often needs a new entry in
// SetUp().
class StaticFilesTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quillon-static-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    root_ = base_ / "root";

    // Lies beside root_, one level above anything that may be served; Serves looks for its text in
    // the body of every reply.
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
    // The index file's name is taken by a directory here, so "trap/" must give 404 although a
    // lookup of index.html succeeds.
    fs::create_directories(root_ / "trap" / "index.html");
    // The target is relative to the link's own directory, so it resolves to root_/style.css and
    // stays inside the root. The type comes from the link's name.
    fs::create_symlink("style.css", root_ / "link.css");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a server that opened it that way would hang instead of answering 404.
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);

    // The first entry is the access time, the second the modification time. This step comes last
    // because writing a file or adding to a directory would set a new mtime.
    const timespec times[2] = {{kMtime, 500000000}, {kMtime, 500000000}};
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      // With flags 0 utimensat follows links, and the target gets its stamp from its own entry.
      if (entry.is_symlink()) continue;
      ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, 0), 0) << entry.path();
    }
  }
  void TearDown() override {
    std::error_code ec;
    // Removes root_ and the secret together, and ignores errors so that cleanup cannot fail a row.
    fs::remove_all(base_, ec);
  }

  // The temporary directory that holds everything, including what must stay out of reach; only
  // root_ below it is given to StaticFiles.
  fs::path base_;
  fs::path root_;
};

// Sends the row's request and checks the entire reply. The checks are EXPECTs, so one failing row
// shows the status, header and body differences together.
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
  // Sorting both copies makes header order irrelevant while still catching an extra, missing or
  // repeated header.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  std::string body = servedBody(response);
  EXPECT_EQ(body, c.body);
  // Independent of the expected body, so a leak is reported even if a row's own expectation were
  // written wrongly.
  EXPECT_EQ(body.find("TOP SECRET"), std::string::npos);
  // A file's content is never copied into the reply; only the span says what to send.
  EXPECT_EQ(response.body(), "");
  // The length includes the span, so it equals the expected content size although the reply's own
  // body is empty.
  EXPECT_EQ(response.bodyLength(), c.body.size());
}

// The lambda names tests after their rows, giving names like
// Table/StaticFilesTest.Serves/RangeSuffix, so a single row can be picked with a filter.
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
  // With "/" as the root, the relative part is the directory's absolute path without its leading
  // slash, so "/tmp/x" is requested as "tmp/x/a.txt". The second row also puts an empty segment in
  // front of the name.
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
    EXPECT_EQ(servedBody(response), "a\n");
    EXPECT_EQ(response.header("Content-Type"), kText);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A large file's reply is a span of the open file, whatever the method or range: nothing of it
// is read into memory, except the first bytes when its type must be sniffed.
TEST(StaticFilesSpan, TheReplyIsAnOpenFileNotItsBytes) {
  TempDir dir;
  // 64 MiB is 67108864 bytes; the Content-Range strings in the rows spell that number out and must
  // be changed with it.
  constexpr std::uint64_t kSize = 64ull * 1024 * 1024;
  for (const char* name : {"big.png", "big"}) {  // a known type, and one sniffed
    int fd = ::open((dir.path / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Both files start with the same GIF signature, so the type shows which source was used:
    // big.png must still be image/png by its extension, and only big is sniffed as image/gif.
    ASSERT_EQ(::pwrite(fd, "GIF89a", 6, 0), 6);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);  // sparse: costs no disk
    ::close(fd);
  }
  http::StaticFiles files(dir.path.string(), "/static");
  struct Row {
    const char* name;
    const char* method;
    HeaderList headers;
    int status;
    std::uint64_t offset;
    std::uint64_t length;
    // Null means the reply must have no Content-Range at all.
    const char* contentRange;
  };
  const std::string whole = "bytes */" + std::to_string(kSize);
  // Offsets follow from the size: "bytes=-1" starts at 67108864 - 1 = 67108863, and
  // "bytes=67108860-" leaves 4 bytes, offsets 67108860 to 67108863.
  const Row rows[] = {
      {"big.png", "GET", {}, 200, 0, kSize, nullptr},
      {"big.png", "HEAD", {}, 200, 0, kSize, nullptr},
      {"big.png", "GET", {{"Range", "bytes=5-5"}}, 206, 5, 1, "bytes 5-5/67108864"},
      {"big.png",
       "HEAD",
       {{"Range", "bytes=-1"}},
       206,
       kSize - 1,
       1,
       "bytes 67108863-67108863/67108864"},
      {"big.png",
       "GET",
       {{"Range", "bytes=67108860-"}},
       206,
       kSize - 4,
       4,
       "bytes 67108860-67108863/67108864"},
      {"big", "GET", {}, 200, 0, kSize, nullptr},
      {"big", "HEAD", {{"Range", "bytes=1-2"}}, 206, 1, 2, "bytes 1-2/67108864"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.name + " " +
                 (row.headers.empty() ? "" : row.headers[0].second));
    http::Response response = serveOne(files, row.method, row.name, row.headers);
    EXPECT_EQ(response.status(), row.status);
    EXPECT_TRUE(response.committed());
    EXPECT_EQ(response.body(), "");
    // Stops the test here, since the offset and length checks below mean nothing without an open
    // file.
    ASSERT_TRUE(response.file().open());
    EXPECT_EQ(response.file().offset(), row.offset);
    EXPECT_EQ(response.file().length(), row.length);
    EXPECT_EQ(response.bodyLength(), row.length);
    EXPECT_EQ(response.header("Content-Range"),
              row.contentRange ? std::optional<std::string_view>(row.contentRange) : std::nullopt);
    // The name is wrapped in a string_view because comparing two char pointers would compare
    // addresses, not text.
    EXPECT_EQ(response.header("Content-Type"),
              std::string_view(row.name) == "big" ? "image/gif" : "image/png");
  }
  // Reads a span back to show that its offset is honoured: in "GIF89a" offsets 2 to 4 are F, 8 and
  // 9.
  EXPECT_EQ(servedBody(serveOne(files, "GET", "big.png", {{"Range", "bytes=2-4"}})), "F89");
}

// Each request opens the file anew, so a file changed on disk is served as it is now; a reply
// whose file shrinks before it is sent reports that it could not be sent whole.
TEST(StaticFilesSpan, FollowsTheFileOnDisk) {
  TempDir dir;
  writeFile(dir.path / "a.txt", "first version\n");
  http::StaticFiles files(dir.path.string(), "/static");
  EXPECT_EQ(servedBody(serveOne(files, "GET", "a.txt")), "first version\n");

  writeFile(dir.path / "next.txt", "second, longer version\n");
  // The rename puts a different file under the old name, so a descriptor kept from the first
  // request would still read the first version.
  fs::rename(dir.path / "next.txt", dir.path / "a.txt");
  http::Response replaced = serveOne(files, "GET", "a.txt");
  EXPECT_EQ(servedBody(replaced), "second, longer version\n");

  // This reply records a span of 23 bytes before the file is cut to 6. Resizing changes the very
  // file the reply has open, so the read comes up short: the call returns false, and the 6 bytes
  // it did get stay in the output.
  http::Response shrinking = serveOne(files, "GET", "a.txt");
  fs::resize_file(dir.path / "a.txt", 6);
  std::string bytes;
  EXPECT_FALSE(http::appendFileSpan(shrinking.file(), bytes));
  EXPECT_EQ(bytes, "second");
}

// A reply with a file span refuses bytes after it, which would go out ahead of it.
TEST(StaticFilesSpan, NoBytesAfterTheFile) {
  TempDir dir;
  writeFile(dir.path / "a.txt", "abc");
  http::StaticFiles files(dir.path.string(), "/static");
  http::Response response = serveOne(files, "GET", "a.txt");
  EXPECT_THROW(response.write("more"), std::logic_error);
  // Resetting drops the span, after which the same object accepts bytes again; the length of 5 is
  // "fresh" alone, with nothing left over from the 3-byte file.
  response.reset();
  EXPECT_FALSE(response.file().open());
  response.write("fresh");
  EXPECT_EQ(response.bodyLength(), 5u);
}

}  // namespace
