/*
 * Loads a set of templates and renders them by name. Both loaders gather their input as Source
 * records for buildOnLoadStack, whose build parses them, links calls to their targets, assigns
 * escapers and collects the literal texts, in that order; the Built it returns becomes the set's
 * Impl. After that, render only looks things up in the Impl, while translateFor rewrites action
 * nodes in place. A moved-from set has no Impl, so the public const methods and translateFor check
 * for it first.
 */
#include "html/template_set.h"

#include <pthread.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "html/ast.h"
#include "html/escape_pass.h"
#include "html/exec.h"
#include "html/parser.h"
#include "text/whole_file.h"

namespace html {

using detail::TemplateMap;

// TemplateNode::target points straight at another Template, so the templates are held by
// unique_ptr: moving the containers leaves each one at its address. The loaders fill the first
// four members by position, in the order of Built.
struct TemplateSet::Impl {
  TemplateMap templates;
  // The copies of templates escaped for the contexts they are called in.
  std::vector<std::unique_ptr<detail::Template>> derived;
  // Errors by template name that let the load succeed; render returns one when that template is
  // asked for.
  detail::DeferredErrors deferred;
  std::vector<i18n::MessageUse> texts;
  // Compared by address with the languages of a Reader; null until translateFor has run.
  const i18n::Languages* translatedFor = nullptr;
};

namespace {

struct Source {
  std::string file;  // as error texts name it
  std::string name;
  std::string text;
};

std::expected<std::string, std::string> readFile(const std::string& path) {
  auto bytes = text::readWholeFile(path);
  if (!bytes) {
    return std::unexpected("cannot read template file " + path + ": " +
                           std::generic_category().message(bytes.error()));
  }
  return std::move(*bytes);
}

struct Built {
  TemplateMap templates;
  std::vector<std::unique_ptr<detail::Template>> derived;
  detail::DeferredErrors deferred;
  std::vector<i18n::MessageUse> texts;
};

// The literal texts of t calls in a pipeline and the pipelines inside it.
void collectTexts(const detail::Pipeline& pipe, const detail::Template& tmpl,
                  std::vector<i18n::MessageUse>& texts) {
  for (const detail::Command& command : pipe.commands) {
    if (command.func != nullptr && command.func->id == detail::FuncId::T && !command.args.empty()) {
      // Only a string literal as the first argument counts: {{t "Sign up"}} is recorded, while a
      // field's text is known only when rendering.
      if (const auto* text = std::get_if<detail::StringArg>(&command.args.front().v)) {
        texts.push_back({"", text->value, tmpl.file + ":" + std::to_string(pipe.line)});
      }
    }
    // The arguments of every command are searched, not just those of t, so the inner call of
    // {{printf "%s" (t "Save")}} is found too.
    for (const detail::Arg& arg : command.args) {
      if (const auto* inner = std::get_if<detail::PipeArg>(&arg.v)) {
        collectTexts(inner->pipe, tmpl, texts);
      }
    }
  }
}

// Leaves out the derived copies, which would repeat the texts of their originals. A text used in
// two places is listed twice, once for each line.
std::vector<i18n::MessageUse> translatedTexts(TemplateMap& templates) {
  std::vector<i18n::MessageUse> texts;
  for (auto& [name, tmpl] : templates) {
    detail::forEachNode(tmpl->root, [&](detail::Node& node) {
      if (const auto* action = std::get_if<detail::ActionNode>(&node.v)) {
        collectTexts(action->pipe, *tmpl, texts);
      } else if (const auto* control = std::get_if<detail::ControlNode>(&node.v)) {
        collectTexts(control->pipe, *tmpl, texts);
      } else if (const auto* call = std::get_if<detail::TemplateNode>(&node.v)) {
        if (call->pipe) collectTexts(*call->pipe, *tmpl, texts);
      }
    });
  }
  return texts;
}

// The template of a name is its last definition in file order that is not empty; a file's
// own body counts after the definitions it makes. An empty one is kept only when nothing else
// has that name.
std::expected<Built, std::string> build(const std::vector<Source>& sources) {
  Built built;
  TemplateMap& templates = built.templates;
  std::set<std::string, std::less<>> pages;
  auto place = [&](detail::Template tmpl) {
    // A new name gets a null slot here, so its first definition is taken even when empty. Later
    // ones replace it only if they have content.
    auto& slot = templates[tmpl.name];
    if (slot && detail::isEmptyBody(tmpl.root)) return;
    slot = std::make_unique<detail::Template>(std::move(tmpl));
  };
  // The order of sources decides between equal names: when a.html and b.html both define a
  // non-empty "title", the one in b.html stays.
  for (const Source& source : sources) {
    auto defs = detail::parseFile(source.file, source.name, source.text);
    if (!defs) return std::unexpected(std::move(defs.error()));
    // parseFile puts the file's own body at index 0, so starting at 1 and placing the front last
    // lets that body win over a define of the file's own name.
    for (size_t k = 1; k < defs->size(); ++k) place(std::move((*defs)[k].tmpl));
    place(std::move(defs->front().tmpl));
    pages.insert(source.name);
  }

  // Linking waits until every file is placed: a call may name a template of a later file, and
  // place frees the templates it replaces. A name nobody defines gets a null target, not an error
  // here.
  for (auto& [name, tmpl] : templates) {
    detail::forEachNode(tmpl->root, [&](detail::Node& node) {
      if (auto* call = std::get_if<detail::TemplateNode>(&node.v)) {
        auto target = templates.find(call->name);
        call->target = target == templates.end() ? nullptr : target->second.get();
      }
    });
  }
  // An error returned here fails the whole load; what goes into deferred waits until its template
  // is rendered.
  if (auto escaped = detail::assignEscapers(templates, pages, built.derived, built.deferred);
      !escaped) {
    return std::unexpected(std::move(escaped.error()));
  }
  built.texts = translatedTexts(templates);
  return built;
}

// Parsing, escaping and copying templates recurse as deep as the templates nest
// (kMaxNesting); they run on a thread of their own whose stack holds that depth, whatever the
// stack of the caller. The memory is only reserved: pages are used as the recursion reaches
// them.
constexpr size_t kLoadStack = size_t{256} << 20;

// Blocks until the thread has ended, so job and sources can stay on the caller's stack. The stack
// size is 256 << 20 = 268435456 bytes.
std::expected<Built, std::string> buildOnLoadStack(const std::vector<Source>& sources) {
  struct Job {
    const std::vector<Source>* sources;
    // Empty until build has returned, which tells a build that failed from one that left no
    // outcome.
    std::optional<std::expected<Built, std::string>> result;
  };
  Job job{&sources, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kLoadStack);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    j->result.emplace(build(*j->sources));
    return nullptr;
  };
  // pthread_create returns its error number instead of setting errno, hence the direct use of
  // error below.
  int error = pthread_create(&thread, &attr, run, &job);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    return std::unexpected("cannot start the template loader: " +
                           std::generic_category().message(error));
  }
  // The join also makes the thread's write to result visible here, so no lock is needed.
  pthread_join(thread, nullptr);
  if (!job.result) return std::unexpected(std::string("the template loader stopped"));
  return std::move(*job.result);
}

}  // namespace

TemplateSet::TemplateSet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete: unique_ptr needs the full type to delete it.
TemplateSet::TemplateSet(TemplateSet&&) noexcept = default;
TemplateSet& TemplateSet::operator=(TemplateSet&&) noexcept = default;
TemplateSet::~TemplateSet() = default;

std::expected<TemplateSet, std::string> TemplateSet::loadDirectory(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code overloads a missing directory does not throw: the loop ends at once and
  // the empty names give the error below.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code kind;
    // Only a directory is passed over; a plain file of that name is loaded as a template. The
    // separate kind keeps a failed check from ending the loop.
    if (name == kCatalogDirectory && it->is_directory(kind)) continue;
    names.push_back(std::move(name));
  }
  if (names.empty()) return std::unexpected("no template files match \"" + dir + "/*\"");
  // Directory iteration has no defined order; sorting makes the winner among equal definitions the
  // same on every machine.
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
  auto built = buildOnLoadStack(sources);
  if (!built) return std::unexpected(std::move(built.error()));
  return TemplateSet(
      std::make_unique<Impl>(Impl{std::move(built->templates), std::move(built->derived),
                                  std::move(built->deferred), std::move(built->texts)}));
}

std::expected<TemplateSet, std::string> TemplateSet::fromSources(
    const std::map<std::string, std::string>& filesByName) {
  if (filesByName.empty()) return std::unexpected(std::string("no template sources given"));
  std::vector<Source> sources;
  sources.reserve(filesByName.size());
  // The key serves as both file and template name, and the map already iterates in sorted order.
  for (const auto& [name, text] : filesByName) sources.push_back({name, name, text});
  auto built = buildOnLoadStack(sources);
  if (!built) return std::unexpected(std::move(built.error()));
  return TemplateSet(
      std::make_unique<Impl>(Impl{std::move(built->templates), std::move(built->derived),
                                  std::move(built->deferred), std::move(built->texts)}));
}

bool TemplateSet::contains(std::string_view name) const {
  // A template with a deferred error still counts as contained.
  return impl_ && impl_->templates.contains(name);
}

namespace {

// The literal text of an action that shows it through t alone, or nullptr.
const std::string* literalText(const detail::ActionNode& action) {
  const detail::Pipeline& pipe = action.pipe;
  // {{$x := t "Save"}} declares a variable and {{t "Save" | html}} has two commands, so neither
  // qualifies.
  if (!pipe.declared.empty() || pipe.commands.size() != 1) return nullptr;
  const detail::Command& command = pipe.commands.front();
  if (command.func == nullptr || command.func->id != detail::FuncId::T) return nullptr;
  if (command.args.size() != 1) return nullptr;
  const auto* text = std::get_if<detail::StringArg>(&command.args.front().v);
  return text != nullptr ? &text->value : nullptr;
}

// Without recursion: a template may nest as deep as kMaxNesting.
void translateActions(detail::Template& tmpl, const i18n::Languages& languages) {
  // Visiting order does not matter, as each action is handled alone.
  std::vector<detail::List*> pending{&tmpl.root};
  while (!pending.empty()) {
    detail::List* list = pending.back();
    pending.pop_back();
    for (detail::Node& node : list->nodes) {
      if (auto* control = std::get_if<detail::ControlNode>(&node.v)) {
        pending.push_back(&control->list);
        pending.push_back(&control->elseList);
      }
      auto* action = std::get_if<detail::ActionNode>(&node.v);
      if (action == nullptr) continue;
      // Lets a second translateFor replace the earlier texts instead of adding to them.
      action->translated.clear();
      const std::string* text = literalText(*action);
      if (text == nullptr) continue;
      // One entry per language, in the order of offered(), even where the catalog lacks the text:
      // render selects by that index.
      for (const i18n::Language& language : languages.offered()) {
        const std::string* own = language.catalog.find("", *text);
        detail::appendEscaped(action->escaper, detail::Value::borrowed(own ? *own : *text),
                              action->translated.emplace_back());
      }
    }
  }
}

}  // namespace

void TemplateSet::translateFor(const i18n::Languages& languages) {
  if (!impl_) return;
  for (auto& [name, tmpl] : impl_->templates) translateActions(*tmpl, languages);
  // Derived copies have nodes and escapers of their own, so the texts written for their originals
  // would not do.
  for (auto& tmpl : impl_->derived) translateActions(*tmpl, languages);
  impl_->translatedFor = &languages;
}

const std::vector<i18n::MessageUse>& TemplateSet::translatedTexts() const {
  // Gives the returned reference something lasting to refer to when there is no Impl.
  static const std::vector<i18n::MessageUse> kNone;
  return impl_ ? impl_->texts : kNone;
}

std::expected<void, std::string> TemplateSet::render(std::string_view name, const Values& values,
                                                     std::string& out, const Reader& reader) const {
  if (!impl_) return std::unexpected(std::string("the template set is empty"));
  auto it = impl_->templates.find(name);
  if (it == impl_->templates.end()) {
    return std::unexpected("no such template \"" + std::string(name) + "\"");
  }
  // Checked before execute, so this failure leaves out untouched.
  if (auto bad = impl_->deferred.find(name); bad != impl_->deferred.end()) {
    return std::unexpected(bad->second);
  }
  static const i18n::Languages kEnglish;
  Reader complete = reader;
  // languages must be filled in first, since the default language is taken from it.
  if (complete.languages == nullptr) complete.languages = &kEnglish;
  if (complete.language == nullptr) complete.language = &complete.languages->fallback();
  // -1 stands for no prepared texts.
  int translated = -1;
  if (complete.languages == impl_->translatedFor) {
    // The distance from the first offered language is its index: the second gives 1.
    std::ptrdiff_t k = complete.language - complete.languages->offered().data();
    if (k >= 0 && static_cast<size_t>(k) < complete.languages->offered().size()) {
      translated = static_cast<int>(k);
    }
  }
  return detail::execute(*it->second, detail::Value::map(&values), out, complete, translated);
}

}  // namespace html
