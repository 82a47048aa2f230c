// The page templates: loaded once at start-up from a directory, rendered by name.
//
// Every entry of the directory, in name order, is one template named by its file name.
// Rendering is const and safe for concurrent use from many threads.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace html {

// The page's named text values.
using Values = std::map<std::string, std::string>;

class TemplateSet {
 public:
  // Loads every entry matching "<dir>/*" in name order. Fails with a text that names the
  // pattern (no entry), or the file and line (an entry that cannot be read or parsed).
  static std::expected<TemplateSet, std::string> loadDirectory(const std::string& dir);

  // Parses named sources as if they were files of one directory; for tests and tools.
  static std::expected<TemplateSet, std::string> fromSources(
      const std::map<std::string, std::string>& filesByName);

  bool contains(std::string_view name) const;

  // Appends the rendering of the named template to out. On failure, what was produced before
  // the failure stays in out and the error text says what failed.
  std::expected<void, std::string> render(std::string_view name, const Values& values,
                                          std::string& out) const;

  TemplateSet(TemplateSet&&) noexcept;
  TemplateSet& operator=(TemplateSet&&) noexcept;
  ~TemplateSet();

 private:
  struct Impl;
  explicit TemplateSet(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace html
