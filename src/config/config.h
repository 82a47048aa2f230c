// The configuration reader: one file "config.<ext>" in one directory, twelve extensions tried
// in a fixed order, the format chosen by the extension alone, keys matched without regard to
// letter case, and environment overrides.
//
// A Config is built once at start-up and only read afterwards; reading is safe for
// concurrent use. The reader prints nothing of its own.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace config {

namespace detail {
class Table;
struct Node;
}  // namespace detail

// Environment lookup; nullopt when the variable is not set. Tests pass their own.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
Environment processEnvironment();

// The values of the file that was read, with the environment above them.
class Config {
 public:
  // The value of a dotted key such as "Config.port": a non-empty environment variable named
  // by the key in upper case ("CONFIG.PORT") first; then, unless a non-empty variable
  // "CONFIG" hides the file's section, the file's flat entry of that whole name, then the
  // member of the section. Scalars read as their text (numbers in decimal, truth values
  // "true"/"false"); lists, tables and missing keys read as the empty text.
  // Every key asked for is remembered, for checkSettings.
  std::string get(std::string_view dottedKey) const;

  // Where the value that get(dottedKey) reads was set: "environment variable CONFIG.PORT",
  // "/etc/quillon/config.toml line 4", the file's path alone where its format gives no line,
  // or the empty text when nothing sets the key. Asks for nothing (checkSettings does not
  // count it).
  std::string origin(std::string_view dottedKey) const;

  // What start-up must refuse once every setting has been read: a file with no Config section,
  // a key of that section (or a CONFIG.<KEY> variable among environmentNames, or a
  // CONFIG_<KEY> one that names a setting) that nothing asked for, with the nearest key that
  // was asked for, and a list or table where a text was asked for. Empty when all is well.
  std::vector<std::string> checkSettings(const std::vector<std::string>& environmentNames) const;

  // The file that was read, absolute.
  const std::string& path() const { return path_; }

  // (the reader fills the private members; layout is the reader's own)
 private:
  friend std::expected<Config, std::string> parseConfig(std::string, std::string_view, Environment);
  struct Asked {
    std::mutex mutex;
    std::set<std::string> keys;      // lower case, "config.port"
    std::set<std::string> notTexts;  // asked for, and a list or table in the file
  };
  // Where a key's value is: an environment variable (text set), or the file's node (null
  // when the file has none).
  struct Found {
    std::optional<std::string> text;
    std::string variable;  // the variable that sets the value, or hides the file's section
    const detail::Node* node = nullptr;
  };
  Found locate(std::string_view dottedKey) const;

  std::string path_;
  Environment env_;
  std::shared_ptr<const detail::Table> values_;  // shared, so copies stay cheap
  std::shared_ptr<Asked> asked_ = std::make_shared<Asked>();
};

// The names of the process's environment variables.
std::vector<std::string> environmentNames();

// Finds and reads the configuration file in dir (made absolute). On failure returns the error
// text of the start-up failure line: "Config File \"config\" Not Found in \"[<dir>]\"", the
// operating system's error text, or "While parsing config: <parser message>".
std::expected<Config, std::string> readConfig(const std::string& dir,
                                              Environment env = processEnvironment());

// Reads text as readConfig reads the file at path, the format chosen by path's extension.
// Tests build their configurations so; path is what the origins name.
std::expected<Config, std::string> parseConfig(std::string path, std::string_view text,
                                               Environment env);

}  // namespace config
