// The in-memory copies of small static files and their gzip form: what each reply carries while
// a copy is read, compressed on the background thread, renewed, and asked for by many threads.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http/static_files.h"

namespace {

namespace fs = std::filesystem;
using http::HeaderList;

constexpr size_t kKeepUpTo = size_t{1024} * 1024;  // as the router mounts it

// Kept copies as the router mounts them, compressed in the normal class so that waiting for
// it does not depend on the machine's other load.
http::StaticFiles keptFiles(const fs::path& root) {
  return {root.string(), "/static", kKeepUpTo, false};
}

struct TempDir {
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "quillon-kept-XXXXXX").string();
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path path;
};

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Text that compresses, distinct for each seed.
std::string text(size_t size, unsigned seed) {
  std::string out;
  while (out.size() < size) {
    out += "body .c" + std::to_string(seed) + "-" + std::to_string(out.size() % 97) +
           " { margin: 0 auto; }\n";
  }
  out.resize(size);
  return out;
}

std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

http::Response get(const http::StaticFiles& files, const std::string& relative, bool gzip,
                   const char* method = "GET") {
  http::Request request;
  request.method = method;
  request.path = "/static/" + relative;
  if (gzip) request.headers.emplace_back("Accept-Encoding", "gzip");
  http::Response response;
  files.serve(request, relative, response);
  return response;
}

// What the connection would send: the written bytes, the shared ones, then the file span.
std::string sentBody(const http::Response& response) {
  std::string out = response.body();
  out += response.shared();
  EXPECT_TRUE(http::appendFileSpan(response.file(), out));
  return out;
}

// The body as the file holds it, decoded when the reply names gzip; nullopt when it does not
// decode to exactly expectedSize bytes.
std::optional<std::string> decodedBody(const http::Response& response, size_t expectedSize) {
  std::string body = sentBody(response);
  if (response.header("Content-Encoding") != "gzip") return body;
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  std::string out(expectedSize, '\0');
  size_t got = 0;
  if (libdeflate_gzip_decompress(d.get(), body.data(), body.size(), out.data(), out.size(), &got) !=
          LIBDEFLATE_SUCCESS ||
      got != expectedSize) {
    return std::nullopt;
  }
  return out;
}

bool isGzip(const http::Response& response) {
  return response.header("Content-Encoding") == "gzip";
}
bool varies(const http::Response& response) {
  return response.header("Vary") == "Accept-Encoding";
}

// A file read on a request is sent as it is at once, with Vary, since its gzip form is made on
// the background thread and never while the request waits; once made, it is sent to those who
// accept it. Files that gzip does not suit never vary.
TEST(KeptCopies, ARequestNeverWaitsForTheCompression) {
  TempDir dir;
  const std::string big = text(kKeepUpTo, 1);  // the slowest to compress that is kept
  writeFile(dir.path / "big.css", big);
  writeFile(dir.path / "tiny.css", "a{}");
  writeFile(dir.path / "pic.png", randomBytes(4000, 2));
  http::StaticFiles files = keptFiles(dir.path);

  http::Response first = get(files, "big.css", true);
  EXPECT_EQ(first.status(), 200);
  EXPECT_FALSE(isGzip(first));
  EXPECT_TRUE(varies(first));
  EXPECT_EQ(sentBody(first), big);
  for (const char* other : {"tiny.css", "pic.png"}) {
    http::Response reply = get(files, other, true);
    EXPECT_FALSE(isGzip(reply)) << other;
    EXPECT_FALSE(varies(reply)) << other;
  }

  files.waitForBackgroundWork();
  http::Response coded = get(files, "big.css", true);
  EXPECT_TRUE(isGzip(coded));
  EXPECT_TRUE(varies(coded));
  EXPECT_LT(coded.bodyLength(), big.size() / 4);
  EXPECT_EQ(decodedBody(coded, big.size()), big);
  http::Response head = get(files, "big.css", true, "HEAD");
  EXPECT_EQ(head.headers(), coded.headers());
  http::Response plain = get(files, "big.css", false);
  EXPECT_FALSE(isGzip(plain));
  EXPECT_TRUE(varies(plain));
  EXPECT_EQ(sentBody(plain), big);
  for (const char* other : {"tiny.css", "pic.png"}) {
    EXPECT_FALSE(varies(get(files, other, true))) << other;
  }
}

// keepAhead reads and compresses every file small enough, below the root's folders too, so
// that even first requests get the gzip form; renewKeptCopies does it again in the background
// and drops the copies of files since removed.
TEST(KeptCopies, KeptAheadAndRenewed) {
  TempDir dir;
  const std::string css = text(5000, 3);
  const std::string js = text(7000, 4);
  const std::string png = randomBytes(3000, 5);
  writeFile(dir.path / "style.css", css);
  writeFile(dir.path / "sub" / "app.js", js);
  writeFile(dir.path / "logo.png", png);
  writeFile(dir.path / "large.css", text(kKeepUpTo + 1, 6));  // served from disk
  http::StaticFiles files = keptFiles(dir.path);

  files.keepAhead();
  http::Response style = get(files, "style.css", true);
  ASSERT_TRUE(isGzip(style));
  http::Response app = get(files, "sub/app.js", true);
  ASSERT_TRUE(isGzip(app));
  EXPECT_EQ(decodedBody(app, js.size()), js);
  EXPECT_EQ(files.keptBytes(),
            css.size() + style.bodyLength() + js.size() + app.bodyLength() + png.size());
  EXPECT_TRUE(get(files, "large.css", true).file().open());

  fs::remove(dir.path / "sub" / "app.js");
  const std::string added = text(9000, 7);
  writeFile(dir.path / "added.css", added);
  files.renewKeptCopies();
  files.waitForBackgroundWork();
  http::Response fresh = get(files, "added.css", true);
  ASSERT_TRUE(isGzip(fresh));
  EXPECT_EQ(decodedBody(fresh, added.size()), added);
  EXPECT_EQ(files.keptBytes(),
            css.size() + style.bodyLength() + added.size() + fresh.bodyLength() + png.size());
  EXPECT_EQ(get(files, "sub/app.js", true).status(), 404);
}

// Many threads at once ask a cold cache for the same files and for different ones, with and
// without gzip, while the background thread compresses: every reply is its file, whole, in
// the coding it names; afterwards each file is kept once, counted once.
TEST(KeptCopies, ManyThreadsAtOnce) {
  TempDir dir;
  struct File {
    std::string name;
    std::string bytes;
    bool gzips;  // a text type of 256 bytes or more
  };
  std::vector<File> all;
  for (unsigned i = 0; i < 40; ++i) {
    size_t size = 200 + (size_t{i} * 7919) % 60000;
    switch (i % 4) {
      case 0:
        all.push_back({"s" + std::to_string(i) + ".css", text(size, i), size >= 256});
        break;
      case 1:
        all.push_back({"d/j" + std::to_string(i) + ".js", text(size, i), size >= 256});
        break;
      case 2:
        all.push_back({"p" + std::to_string(i) + ".png", randomBytes(size, i), false});
        break;
      default:
        all.push_back(
            {"d/e/t" + std::to_string(i) + ".txt", text(size % 512, i), size % 512 >= 256});
    }
  }
  size_t coldCost = 0;  // a copy read on a request counts twice until compressed
  for (const File& file : all) {
    writeFile(dir.path / file.name, file.bytes);
    coldCost += file.bytes.size() * (file.gzips ? 2 : 1);
  }

  constexpr unsigned kThreads = 16;
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    http::StaticFiles files = keptFiles(dir.path);
    std::atomic<int> wrong{0};
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Half the threads take the files in one order, so that they meet on the same file;
        // the others each in an order of their own.
        std::vector<size_t> order(all.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::mt19937 random(t % 2 == 0 ? 1 : t + 100u * static_cast<unsigned>(round));
        std::shuffle(order.begin(), order.end(), random);
        start.arrive_and_wait();
        for (int pass = 0; pass < 3; ++pass) {
          for (size_t i : order) {
            const File& file = all[i];
            http::Response reply = get(files, file.name, (t + i + pass) % 2 == 0);
            bool right = reply.status() == 200 && varies(reply) == file.gzips &&
                         (file.gzips || !isGzip(reply)) &&
                         decodedBody(reply, file.bytes.size()) == file.bytes;
            if (!right) wrong.fetch_add(1);
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0) << "round " << round;
    files.waitForBackgroundWork();
    EXPECT_EQ(files.keptBytes(), coldCost) << "round " << round;
    for (const File& file : all) {
      http::Response reply = get(files, file.name, true);
      EXPECT_EQ(isGzip(reply), file.gzips) << file.name;
      EXPECT_EQ(decodedBody(reply, file.bytes.size()), file.bytes) << file.name;
    }
  }
}

}  // namespace
