#include "http/static_files.h"

#include "http/compression.h"
#include "http/http_date.h"
#include "http/location.h"
#include "http/reply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/ascii.h"

namespace http {
namespace {

// Owns one descriptor; closes it on every way out of serve().
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor to the reply, which closes it once it is sent.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// O_NONBLOCK so that a FIFO someone left under root cannot hang the worker in open(); it has no
// effect on the regular files we actually read.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// How much of a file's start content sniffing looks at.
constexpr size_t kSniffBytes = 512;

// The most memory all kept files take together; files beyond it are served from disk.
constexpr size_t kMaxKeptBytes = size_t{64} * 1024 * 1024;

// Cleans a URL path against "/": no empty or "." segments, and ".." never climbs above the
// top. The result has no leading or trailing slash; "" is the top itself.
std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string out;
  for (std::string_view segment : segments) {
    if (!out.empty()) out += '/';
    out += segment;
  }
  return out;
}

struct ByteRange {
  std::uint64_t first;
  std::uint64_t last;  // inclusive
};

// What a Range header asks of a file of a given size.
struct RangeRequest {
  enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
  ByteRange range{};
};

// A run of digits, saturating instead of overflowing: a huge position is still a position,
// merely one past any file we have.
std::optional<std::uint64_t> parsePosition(std::string_view s) {
  if (s.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : s) {
    if (!ascii::isDigit(c)) return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

// Only one plain byte range is honoured; anything else (bad syntax, several ranges, another
// unit) falls back to the whole file, which is always a correct answer.
RangeRequest parseRange(std::string_view header, std::uint64_t size) {
  RangeRequest whole;
  size_t eq = header.find('=');
  if (eq == std::string_view::npos ||
      !ascii::equalsIgnoreCase(trimOws(header.substr(0, eq)), "bytes")) {
    return whole;
  }
  std::string_view list = header.substr(eq + 1);
  std::string_view single;
  int count = 0;
  while (true) {
    size_t comma = list.find(',');
    std::string_view element = trimOws(list.substr(0, comma));
    if (!element.empty()) {
      single = element;
      ++count;
    }
    if (comma == std::string_view::npos) break;
    list = list.substr(comma + 1);
  }
  if (count != 1) return whole;

  size_t dash = single.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view firstText = single.substr(0, dash);
  std::string_view lastText = single.substr(dash + 1);

  if (firstText.empty()) {  // "-n": the final n bytes
    std::optional<std::uint64_t> suffix = parsePosition(lastText);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return {RangeRequest::Kind::Unsatisfiable, {}};
    std::uint64_t length = *suffix < size ? *suffix : size;
    return {RangeRequest::Kind::Part, {size - length, size - 1}};
  }
  std::optional<std::uint64_t> first = parsePosition(firstText);
  if (!first) return whole;
  std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  if (!lastText.empty()) {
    std::optional<std::uint64_t> parsed = parsePosition(lastText);
    if (!parsed || *parsed < *first) return whole;
    last = *parsed;
  }
  if (*first >= size) return {RangeRequest::Kind::Unsatisfiable, {}};
  if (last >= size) last = size - 1;
  return {RangeRequest::Kind::Part, {*first, last}};
}

// The redirect target for a directory asked for without its trailing slash.
std::string directoryLocation(const Request& request) {
  std::string_view path = request.path;
  // "//host" would be read as another host; one leading slash is all a local path needs.
  while (path.size() > 1 && path[0] == '/' && path[1] == '/') path.remove_prefix(1);
  return redirectLocation(std::string(path) + "/", request.query);
}

// The first bytes of the file, enough to sniff its type; nullopt on a read error.
std::optional<std::string> readHead(int fd, std::uint64_t size) {
  std::string bytes(size < kSniffBytes ? static_cast<size_t>(size) : kSniffBytes, '\0');
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n =
        ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;  // shrunk since fstat: sniff what is there
    filled += static_cast<size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

void notFound(Response& response) {
  response.setStatus(404);
}

// A file that could not be opened is not there, unless the process (or the system) is out of
// descriptors or memory for a moment: then it is there, and the client is to come back.
void cannotOpen(Response& response) {
  if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) return serverBusy(response);
  notFound(response);
}

}  // namespace

// A small file as it was read, with the stat facts that say it is still the file on disk. Its
// gzip form is made once: before the copy is kept, or after, on the background thread, which
// publishes it through gzip while requests read the copy.
struct StaticFiles::Kept {
  enum class Gzip {
    None,    // not a text type, too short, or gzip gains nothing
    Coming,  // being made: replies are of the file's own bytes, and vary on Accept-Encoding
    Ready,   // in gzipped
  };

  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  std::string type;
  std::shared_ptr<const std::string> bytes;
  size_t cost = 0;  // what it counts against kMaxKeptBytes
  mutable std::atomic<Gzip> gzip{Gzip::None};
  mutable std::unique_ptr<const std::string> gzipped;  // written once, before gzip is Ready

  bool matches(const struct stat& st) const {
    return st.st_dev == device && st.st_ino == inode && st.st_size == size &&
           st.st_mtim.tv_sec == modified.tv_sec && st.st_mtim.tv_nsec == modified.tv_nsec &&
           st.st_ctim.tv_sec == changed.tv_sec && st.st_ctim.tv_nsec == changed.tv_nsec;
  }

  bool worthGzip() const { return bytes->size() >= kMinGzipBytes && compressibleType(type); }

  // Makes the gzip form and publishes it; once per copy.
  void compress() const {
    Gzip outcome = Gzip::None;
    try {
      // Once per version of the file, so the smallest form is worth its time.
      if (std::optional<std::string> coded = gzipBytes(*bytes, 12)) {
        gzipped = std::make_unique<const std::string>(std::move(*coded));
        outcome = Gzip::Ready;
      }
    } catch (const std::bad_alloc&) {
      outcome = Gzip::None;  // no memory for it now: the file's own bytes serve
    }
    gzip.store(outcome, std::memory_order_release);
  }
};

namespace {

// Where a file reply's bytes come from: an opened file, or a kept copy.
struct FileSource {
  Fd* fd = nullptr;
  const StaticFiles::Kept* kept = nullptr;
  std::shared_ptr<const std::string> keptBytes;
  std::shared_ptr<const std::string> keptGzipped;  // null: none, or not ready
  bool varies = false;                             // on Accept-Encoding
};

// What serves a reply from kept: its bytes and, if it is ready, its gzip form, both sharing
// the copy's life.
FileSource sourceOf(const std::shared_ptr<const StaticFiles::Kept>& kept) {
  using Gzip = StaticFiles::Kept::Gzip;
  FileSource source{nullptr, kept.get(), kept->bytes, nullptr, false};
  Gzip gzip = kept->gzip.load(std::memory_order_acquire);
  if (gzip == Gzip::Ready) source.keptGzipped = {kept, kept->gzipped.get()};
  source.varies = gzip != Gzip::None;
  return source;
}

// Answers with one regular file: conditionals, ranges, type, dates and coding. An opened file
// is sent as a span of itself, so a reply costs the same memory whatever the file's size; the
// size is the one fstat reported (a file that grows meanwhile is served as it was).
void serveFile(const Request& request, FileSource& source, const struct stat& st,
               std::string_view name, Response& response) {
  std::optional<std::string> lastModified = formatHttpDate(st.st_mtim.tv_sec);
  // Caches may keep a copy but must ask (a conditional request) before each use.
  response.setHeader("Cache-Control", "no-cache");
  if (source.varies) response.setHeader("Vary", "Accept-Encoding");

  if (request.method == "GET" || request.method == "HEAD") {
    if (std::optional<std::string_view> since = request.header("If-Modified-Since")) {
      std::optional<std::int64_t> sinceSeconds = parseHttpDate(trimOws(*since));
      if (sinceSeconds && lastModified && *sinceSeconds >= st.st_mtim.tv_sec) {
        response.setStatus(304);
        response.setHeader("Last-Modified", *lastModified);
        return;
      }
    }
  }

  auto size = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
  std::string type;
  if (source.kept != nullptr) {
    type = source.kept->type;
  } else {
    type = contentTypeForName(name);
    if (type.empty()) {
      std::optional<std::string> head = readHead(source.fd->get(), size);
      if (!head) {
        response.setStatus(500);
        return;
      }
      type = sniffContentType(*head);
    }
  }

  RangeRequest range;
  if (std::optional<std::string_view> header = request.header("Range")) {
    range = parseRange(*header, size);
  }

  if (lastModified) response.setHeader("Last-Modified", *lastModified);
  response.setHeader("Accept-Ranges", "bytes");

  auto attach = [&](std::uint64_t first, std::uint64_t length) {
    if (source.keptBytes) {
      response.sendShared(std::move(source.keptBytes), static_cast<size_t>(first),
                          static_cast<size_t>(length));
    } else {
      response.sendFile(FileSpan(source.fd->release(), first, length));
    }
  };

  switch (range.kind) {
    case RangeRequest::Kind::Unsatisfiable:
      response.setStatus(416);
      response.setHeader("Content-Range", "bytes */" + std::to_string(size));
      return;
    case RangeRequest::Kind::Part: {
      // Ranges are of the file's own bytes, never of its gzip form.
      response.setStatus(206);
      response.setHeader("Content-Type", type);
      response.setHeader("Content-Range", "bytes " + std::to_string(range.range.first) + "-" +
                                              std::to_string(range.range.last) + "/" +
                                              std::to_string(size));
      attach(range.range.first, range.range.last - range.range.first + 1);
      return;
    }
    case RangeRequest::Kind::Whole:
      response.setStatus(200);
      response.setHeader("Content-Type", type);
      if (source.keptGzipped && acceptsGzip(request)) {
        response.setHeader("Content-Encoding", "gzip");
        response.sendShared(std::move(source.keptGzipped));
        return;
      }
      attach(0, size);
      return;
  }
}

// The whole of an open file, read while its size and times stay those of st; nullopt when
// it changes meanwhile or cannot be read.
std::optional<std::string> readWhole(int fd, const struct stat& st) {
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n =
        ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    filled += static_cast<size_t>(n);
  }
  struct stat after {};
  if (::fstat(fd, &after) != 0 || after.st_size != st.st_size ||
      after.st_mtim.tv_sec != st.st_mtim.tv_sec || after.st_mtim.tv_nsec != st.st_mtim.tv_nsec) {
    return std::nullopt;
  }
  return bytes;
}

// A copy of the regular file at fsPath that st describes, its gzip form not made; null when it
// cannot be read whole as it is (changing while read, unreadable, replaced since st).
std::shared_ptr<StaticFiles::Kept> readKept(const std::string& fsPath, std::string_view name,
                                            const struct stat& st) {
  Fd fd(::open(fsPath.c_str(), kOpenFlags));
  if (!fd.valid()) return nullptr;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev ||
      opened.st_ino != st.st_ino) {
    return nullptr;
  }
  std::optional<std::string> bytes = readWhole(fd.get(), opened);
  if (!bytes) return nullptr;

  auto kept = std::make_shared<StaticFiles::Kept>();
  kept->device = opened.st_dev;
  kept->inode = opened.st_ino;
  kept->size = opened.st_size;
  kept->modified = opened.st_mtim;
  kept->changed = opened.st_ctim;
  kept->type = contentTypeForName(name);
  if (kept->type.empty()) {
    kept->type = sniffContentType(std::string_view(*bytes).substr(0, kSniffBytes));
  }
  kept->bytes = std::make_shared<const std::string>(std::move(*bytes));
  return kept;
}

}  // namespace

StaticFiles::StaticFiles(std::string root, std::string urlPrefix, size_t cachedFileBytes,
                         bool idleClass)
    : root_(std::move(root)),
      urlPrefix_(std::move(urlPrefix)),
      cachedFileBytes_(cachedFileBytes),
      background_("quillon-gzip", idleClass) {
  if (root_.empty()) root_ = ".";
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

StaticFiles::~StaticFiles() = default;

std::string StaticFiles::fsPathOf(std::string_view cleanedPath) const {
  std::string fsPath = root_;
  if (!cleanedPath.empty()) {
    if (fsPath.back() != '/') fsPath += '/';
    fsPath += cleanedPath;
  }
  return fsPath;
}

// The kept copy of the regular file st describes, read now if none matches it; null when it
// cannot be kept (changing while read, unreadable, or no room left). A copy read here is
// compressed on the background thread, never on this one (an I/O thread): until then it is
// counted at twice its size, the most its two forms can take.
std::shared_ptr<const StaticFiles::Kept> StaticFiles::keep(const std::string& fsPath,
                                                           std::string_view name,
                                                           const struct stat& st) const {
  {
    std::shared_lock lock(keptMutex_);
    auto it = kept_.find(fsPath);
    if (it != kept_.end() && it->second->matches(st)) return it->second;
  }
  std::shared_ptr<Kept> kept = readKept(fsPath, name, st);
  if (!kept) return nullptr;
  bool compressLater = kept->worthGzip();
  kept->cost = kept->bytes->size() * (compressLater ? 2 : 1);
  {
    std::unique_lock lock(keptMutex_);
    auto it = kept_.find(fsPath);
    // Read by another request meanwhile: one copy, compressed once, serves both.
    if (it != kept_.end() && it->second->matches(st)) return it->second;
    size_t replaced = it == kept_.end() ? 0 : it->second->cost;
    if (keptBytes_ - replaced + kept->cost > kMaxKeptBytes) return kept;  // served, not kept
    keptBytes_ = keptBytes_ - replaced + kept->cost;
    if (compressLater) kept->gzip.store(Kept::Gzip::Coming, std::memory_order_relaxed);
    kept_[fsPath] = kept;
  }
  if (compressLater) {
    try {
      // Only while the copy is still wanted: kept, or in a reply not yet sent.
      background_.post([copy = std::weak_ptr<const Kept>(kept)] {
        if (std::shared_ptr<const Kept> live = copy.lock()) live->compress();
      });
    } catch (...) {
      // No thread or memory for it: this copy is served as it is.
      kept->gzip.store(Kept::Gzip::None, std::memory_order_release);
    }
  }
  return kept;
}

void StaticFiles::readAhead(KeptMap& keptFiles, size_t& keptBytes) const {
  namespace fs = std::filesystem;
  if (cachedFileBytes_ == 0) return;
  std::error_code ec;
  // Links to directories are not followed (they could loop); their files are kept when asked for.
  fs::recursive_directory_iterator it(root_, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (background_.stopping()) return;
    std::string cleaned = it->path().lexically_relative(root_).generic_string();
    std::string fsPath = fsPathOf(cleaned);
    struct stat st {};
    // stat, as serve() does: a link to a file is kept as that file.
    if (::stat(fsPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > cachedFileBytes_ ||
        keptBytes + static_cast<size_t>(st.st_size) > kMaxKeptBytes) {
      continue;
    }
    std::string_view name = cleaned;
    if (size_t slash = name.rfind('/'); slash != std::string_view::npos) {
      name = name.substr(slash + 1);
    }
    std::shared_ptr<Kept> kept = readKept(fsPath, name, st);
    if (!kept) continue;
    if (kept->worthGzip()) kept->compress();
    kept->cost = kept->bytes->size() + (kept->gzipped ? kept->gzipped->size() : 0);
    if (keptBytes + kept->cost > kMaxKeptBytes) continue;
    keptBytes += kept->cost;
    keptFiles[fsPath] = std::move(kept);
  }
}

void StaticFiles::keepAhead() const {
  KeptMap keptFiles;
  size_t keptBytes = 0;
  readAhead(keptFiles, keptBytes);
  {
    std::unique_lock lock(keptMutex_);
    kept_.swap(keptFiles);
    keptBytes_ = keptBytes;
  }
  // keptFiles now holds the copies replaced, freed here, outside the lock.
}

void StaticFiles::renewKeptCopies() const {
  // Both sets are held until the new one is in place: for a moment, up to twice the memory.
  background_.post([this] { keepAhead(); });
}

size_t StaticFiles::keptBytes() const {
  std::shared_lock lock(keptMutex_);
  return keptBytes_;
}

void StaticFiles::waitForBackgroundWork() const {
  background_.waitUntilIdle();
}

void StaticFiles::serve(const Request& request, std::string_view relativePath,
                        Response& response) const {
  // open() would stop at the NUL and find some other file.
  if (relativePath.find('\0') != std::string_view::npos) return notFound(response);

  std::string cleaned = cleanPath(relativePath);
  std::string fsPath = fsPathOf(cleaned);

  std::string_view name = cleaned;
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    name = name.substr(slash + 1);
  }
  if (cachedFileBytes_ > 0) {
    // One stat instead of open, fstat, read and close, while the kept copy is still the file.
    struct stat now {};
    if (::stat(fsPath.c_str(), &now) == 0 && S_ISREG(now.st_mode) &&
        static_cast<std::uint64_t>(now.st_size) <= cachedFileBytes_) {
      if (std::shared_ptr<const Kept> kept = keep(fsPath, name, now)) {
        FileSource source = sourceOf(kept);
        struct stat facts = now;
        facts.st_size = kept->size;
        facts.st_mtim = kept->modified;
        return serveFile(request, source, facts, name, response);
      }
    }
  }

  Fd fd(::open(fsPath.c_str(), kOpenFlags));
  if (!fd.valid()) return cannotOpen(response);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return notFound(response);

  if (S_ISREG(st.st_mode)) {
    FileSource source{&fd, nullptr, nullptr, nullptr, false};
    return serveFile(request, source, st, name, response);
  }
  if (!S_ISDIR(st.st_mode)) return notFound(response);

  // Relative links in a directory's index resolve against the slash form, so insist on it.
  if (!request.path.ends_with('/')) {
    response.setStatus(301);
    response.setHeader("Location", directoryLocation(request));
    return;
  }
  // Opened relative to the directory we already hold, so a rename in between cannot swap it.
  Fd index(::openat(fd.get(), "index.html", kOpenFlags));
  if (!index.valid()) return cannotOpen(response);
  struct stat indexSt {};
  if (::fstat(index.get(), &indexSt) != 0 || !S_ISREG(indexSt.st_mode)) {
    return notFound(response);
  }
  FileSource source{&index, nullptr, nullptr, nullptr, false};
  serveFile(request, source, indexSt, "index.html", response);
}

}  // namespace http
