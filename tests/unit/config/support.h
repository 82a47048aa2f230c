// Temporary directories with configuration files in them, and a fake environment.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"

namespace config::testing {

// A fresh directory per test, removed (with all it holds) afterwards.
class TempDir {
 public:
  TempDir() {
    // Kept as a mutable string because mkdtemp replaces the six X's in place; path_ takes the
    // finished name afterwards.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillon-config-XXXXXX").string();
    // ADD_FAILURE is used because the ASSERT macros return from the function, which a constructor
    // does not allow.
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    // The error_code overloads report failures here instead of throwing; an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    // Undo any chmod 000 so that the tree can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      // Bits are added, not replaced: mode 000 becomes 700, and group or other bits stay.
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would have a second destructor removing the same directory.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Plain joining keeps the name as written, so "norm/./x/../" reaches the reader unnormalised.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  void write(const std::string& name, const std::string& content) const {
    std::ofstream out(file(name), std::ios::binary);
    out << content;
    ASSERT_TRUE(out.good()) << name;
  }
  void mkdir(const std::string& name) const { std::filesystem::create_directories(file(name)); }

 private:
  std::string path_;
};

inline Environment fakeEnv(std::map<std::string, std::string> variables = {}) {
  // The map is moved into the closure, so the returned function owns it and depends on nothing of
  // the caller's.
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    auto found = variables.find(name);
    // Unset is nullopt, while a variable set to "" returns an empty text, so the reader sees the
    // difference.
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// Writes config.<ext> into a fresh directory and reads it.
inline std::expected<Config, std::string> readText(const TempDir& dir, const std::string& ext,
                                                   const std::string& text,
                                                   Environment env = fakeEnv()) {
  dir.write("config." + ext, text);
  return readConfig(dir.path(), std::move(env));
}

struct Expect {
  const char* key;
  const char* value;
};

}  // namespace config::testing
