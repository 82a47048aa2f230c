#include "html/template_set.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "html/ast.h"
#include "html/escape_pass.h"
#include "html/exec.h"
#include "html/parser.h"

namespace html {

using detail::Definition;
using detail::TemplateMap;

struct TemplateSet::Impl {
  TemplateMap templates;
};

namespace {

struct Source {
  std::string file;  // as error texts name it
  std::string name;
  std::string text;
};

std::expected<std::string, std::string> readFile(const std::string& path) {
  auto failed = [&](int error) {
    return std::unexpected("cannot read template file " + path + ": " +
                           std::generic_category().message(error));
  };
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return failed(errno);
  std::string text;
  char buf[16384];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  int error = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (error != 0) return failed(error);
  return text;
}

// Later definitions replace earlier ones of the same name, except that a block's default
// never replaces a define: a define anywhere in the set overrides the block.
std::expected<TemplateMap, std::string> build(const std::vector<Source>& sources) {
  struct Entry {
    Definition::Kind kind;
    std::unique_ptr<detail::Template> tmpl;
  };
  std::map<std::string, Entry, std::less<>> entries;
  for (const Source& source : sources) {
    auto defs = detail::parseFile(source.file, source.name, source.text);
    if (!defs) return std::unexpected(std::move(defs.error()));
    for (Definition& def : *defs) {
      Entry& entry = entries[def.tmpl.name];
      if (entry.tmpl && entry.kind == Definition::Kind::Define &&
          def.kind == Definition::Kind::Block) {
        continue;
      }
      entry = {def.kind, std::make_unique<detail::Template>(std::move(def.tmpl))};
    }
  }

  TemplateMap templates;
  for (auto& [name, entry] : entries) templates.emplace(name, std::move(entry.tmpl));
  for (auto& [name, tmpl] : templates) {
    detail::forEachNode(tmpl->root, [&](detail::Node& node) {
      if (auto* call = std::get_if<detail::TemplateNode>(&node.v)) {
        auto target = templates.find(call->name);
        call->target = target == templates.end() ? nullptr : target->second.get();
      }
    });
  }
  if (auto escaped = detail::assignEscapers(templates); !escaped) {
    return std::unexpected(std::move(escaped.error()));
  }
  return templates;
}

}  // namespace

TemplateSet::TemplateSet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TemplateSet::TemplateSet(TemplateSet&&) noexcept = default;
TemplateSet& TemplateSet::operator=(TemplateSet&&) noexcept = default;
TemplateSet::~TemplateSet() = default;

std::expected<TemplateSet, std::string> TemplateSet::loadDirectory(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (names.empty()) return std::unexpected("no template files match \"" + dir + "/*\"");
  std::sort(names.begin(), names.end());

  std::vector<Source> sources;
  sources.reserve(names.size());
  for (std::string& name : names) {
    std::string path = dir;
    path += '/';
    path += name;
    auto text = readFile(path);
    if (!text) return std::unexpected(std::move(text.error()));
    sources.push_back({std::move(path), std::move(name), std::move(*text)});
  }
  auto templates = build(sources);
  if (!templates) return std::unexpected(std::move(templates.error()));
  return TemplateSet(std::make_unique<Impl>(Impl{std::move(*templates)}));
}

std::expected<TemplateSet, std::string> TemplateSet::fromSources(
    const std::map<std::string, std::string>& filesByName) {
  if (filesByName.empty()) return std::unexpected(std::string("no template sources given"));
  std::vector<Source> sources;
  sources.reserve(filesByName.size());
  for (const auto& [name, text] : filesByName) sources.push_back({name, name, text});
  auto templates = build(sources);
  if (!templates) return std::unexpected(std::move(templates.error()));
  return TemplateSet(std::make_unique<Impl>(Impl{std::move(*templates)}));
}

bool TemplateSet::contains(std::string_view name) const {
  return impl_ && impl_->templates.contains(name);
}

std::expected<void, std::string> TemplateSet::render(std::string_view name, const Values& values,
                                                     std::string& out) const {
  if (!impl_) return std::unexpected(std::string("the template set is empty"));
  auto it = impl_->templates.find(name);
  if (it == impl_->templates.end()) {
    return std::unexpected("no such template \"" + std::string(name) + "\"");
  }
  return detail::execute(*it->second, detail::Value::map(&values), out);
}

}  // namespace html
