#include "config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "config/document.h"
#include "text/ascii.h"

namespace config {
namespace {

using detail::Node;
using detail::ParseResult;
using detail::quote;
using detail::Table;

struct Format {
  std::string_view extension;
  ParseResult (*parse)(std::string_view text);
};

// The order in which the names are tried; the first one present wins.
constexpr std::array<Format, 12> kFormats{{
    {"json", detail::parseJson},
    {"toml", detail::parseToml},
    {"yaml", detail::parseYaml},
    {"yml", detail::parseYaml},
    {"properties", detail::parseProperties},
    {"props", detail::parseProperties},
    {"prop", detail::parseProperties},
    {"hcl", detail::parseHcl},
    {"tfvars", detail::parseHcl},
    {"dotenv", detail::parseDotenv},
    {"env", detail::parseDotenv},
    {"ini", detail::parseIni},
}};

std::string absoluteDirectory(const std::string& dir) {
  namespace fs = std::filesystem;
  const fs::path given = dir.empty() ? fs::path(".") : fs::path(dir);
  std::error_code ec;
  fs::path absolute = fs::absolute(given, ec);
  if (ec) absolute = given;  // no working directory to resolve against; report as given
  // Works on the text alone, without resolving symbolic links: "/etc/app/.." becomes "/etc/" and
  // then "/etc". The size test below keeps the root directory as "/".
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string joinPath(const std::string& dir, std::string_view name) {
  std::string path = dir;
  // The root already ends in a slash, so it gives "/config.json" and not "//config.json".
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::expected<std::string, std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("open " + path + ": " + std::strerror(errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      content.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      // Saved first, since close may overwrite errno before the message is built.
      const int error = errno;
      ::close(fd);
      return std::unexpected("read " + path + ": " + std::strerror(error));
    }
  }
  ::close(fd);
  return content;
}

// The parts are views into key, so its text must outlive them. Empty parts are kept: "a..b" gives
// "a", "" and "b", and a key without dots gives one part.
std::vector<std::string_view> splitDots(std::string_view key) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = key.find('.', start);
    parts.push_back(key.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Tries the longest run of leading parts as one key first, so that a flat "config.port" is
// found before the member "port" of "config"; a shorter run that names a table descends.
const Node* lookup(const Table& table, const std::vector<std::string_view>& parts,
                   std::size_t from) {
  // For "a.b.c" this tries "a.b.c", then "a.b" with "c" inside it, then "a" with "b.c" or "b" and
  // "c" inside it. A table that lacks the rest does not end the search; the next shorter run is
  // tried.
  for (std::size_t end = parts.size(); end > from; --end) {
    std::string key(parts[from]);
    for (std::size_t k = from + 1; k < end; ++k) {
      key += '.';
      key += parts[k];
    }
    const Node* node = table.find(key);
    if (node == nullptr) continue;
    // A match on all remaining parts is returned whatever its kind; get turns anything but text
    // into the empty string.
    if (end == parts.size()) return node;
    if (node->kind != Node::Kind::kTable) continue;
    if (const Node* found = lookup(node->members, parts, end)) return found;
  }
  return nullptr;
}

}  // namespace

Environment processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

Config::Found Config::locate(std::string_view dottedKey) const {
  auto nonEmptyVariable = [this](const std::string& name) -> std::optional<std::string> {
    if (!env_) return std::nullopt;
    std::optional<std::string> value = env_(name);
    if (value && value->empty()) return std::nullopt;
    return value;
  };
  std::string variable = ascii::uppered(dottedKey);
  if (std::optional<std::string> value = nonEmptyVariable(variable)) {
    return {std::move(value), std::move(variable)};
  }

  const std::string lower = ascii::lowered(dottedKey);
  const std::vector<std::string_view> parts = splitDots(lower);
  // A variable named by a leading part ("CONFIG") stands for that whole section, and a text
  // has no members.
  std::string prefix;
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    if (k > 0) prefix += '.';
    prefix += parts[k];
    if (nonEmptyVariable(ascii::uppered(prefix))) return {"", ascii::uppered(prefix)};
  }
  return {std::nullopt, "", values_ ? lookup(*values_, parts, 0) : nullptr};
}

std::string Config::get(std::string_view dottedKey) const {
  const std::string lower = ascii::lowered(dottedKey);
  {
    std::lock_guard hold(asked_->mutex);
    asked_->keys.insert(lower);
  }
  Found found = locate(dottedKey);
  if (found.text) return std::move(*found.text);
  const Node* node = found.node;
  if (node != nullptr && node->kind != Node::Kind::kText) {
    std::lock_guard hold(asked_->mutex);
    asked_->notTexts.insert(lower);
  }
  if (node == nullptr || node->kind != Node::Kind::kText) return "";
  return node->text;
}

std::string Config::origin(std::string_view dottedKey) const {
  Found found = locate(dottedKey);
  if (found.text) return "environment variable " + found.variable;
  if (found.node == nullptr) return "";
  if (found.node->line == 0) return path_;
  return path_ + " line " + std::to_string(found.node->line);
}

std::expected<Config, std::string> parseConfig(std::string path, std::string_view text,
                                               Environment env) {
  const std::size_t dot = path.rfind('.');
  const std::string_view extension =
      dot == std::string::npos ? std::string_view() : std::string_view(path).substr(dot + 1);
  const Format* format = nullptr;
  for (const Format& candidate : kFormats) {
    if (candidate.extension == extension) format = &candidate;
  }
  if (format == nullptr) return std::unexpected("no configuration format for " + quote(path));

  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark
  ParseResult parsed = format->parse(text);
  if (!parsed) return std::unexpected("While parsing config: " + parsed.error());
  Config config;
  config.path_ = std::move(path);
  config.env_ = std::move(env);
  config.values_ = std::make_shared<const Table>(std::move(*parsed));
  return config;
}

std::expected<Config, std::string> readConfig(const std::string& dir, Environment env) {
  const std::string directory = absoluteDirectory(dir);
  for (const Format& format : kFormats) {
    std::string path = joinPath(directory, "config." + std::string(format.extension));
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;

    auto content = readWholeFile(path);
    if (!content) return std::unexpected(content.error());
    return parseConfig(std::move(path), *content, std::move(env));
  }
  return std::unexpected("Config File " + quote("config") + " Not Found in " +
                         quote("[" + directory + "]"));
}

}  // namespace config
