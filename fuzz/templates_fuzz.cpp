// Loads arbitrary bytes as a set of one or two template files and renders every template, in
// English and for readers whose catalog translates some texts, looked up and written ahead.
// Load and render errors are expected; crashes, hangs, sanitizer reports and a page that the
// texts written ahead change are findings.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "html/template_set.h"
#include "i18n/languages.h"

namespace {

// Names the templates a fuzzed file can call; the first byte picks where a second file starts.
const html::Values kValues = {
    {"captcha_image", "iVBORw0KGgo+/AAAA=="},
    {"unique_token", "tok'\"<>&=/\n\xE2\x80\xA8"},
    {"name", "</script><script>alert(1)</script>"},
    {"url", "javascript:alert(1)"},
    {"css", "expression(alert(1))"},
    {"empty", ""},
};

const char* const kNames[] = {"main", "header", "footer", "t", "signup.html", "a.html", "b.html"};

// A reader whose catalog translates a few texts, in a context too, so that t, languagename and
// messages meet translations and not only the texts as written.
const i18n::Languages& languages() {
  static const i18n::Languages loaded = [] {
    char dir[] = "/tmp/templates_fuzz.XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    std::string path = std::string(dir) + "/de.po";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fputs(
          "msgctxt \"language name\"\nmsgid \"English\"\nmsgstr \"Deutsch\"\n\n"
          "msgid \"a\"\nmsgstr \"</script><b x='\\\"'>%s %d %[2]s\"\n\n"
          "msgctxt \"signup.js\"\nmsgid \"a\"\nmsgstr \"\xE2\x80\xA8</script>\"\n",
          f);
      std::fclose(f);
    }
    auto set = i18n::Languages::load(dir, {{"en", "de"}, "en"});
    ::unlink(path.c_str());
    ::rmdir(dir);
    if (!set) std::abort();
    return std::move(*set);
  }();
  return loaded;
}

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "templates finding: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::map<std::string, std::string> files;
  std::size_t split = data[0] < 128 ? text.size() : (data[0] - 128u) * text.size() / 128u;
  files["a.html"] = text.substr(0, split);
  if (split < text.size()) files["b.html"] = text.substr(split);
  auto set = html::TemplateSet::fromSources(files);
  if (!set) return 0;
  // The same templates with their texts written ahead must render the same pages.
  auto ahead = html::TemplateSet::fromSources(files);
  require(ahead.has_value(), "the same files load once and not twice");
  ahead->translateFor(languages());
  for (const char* name : kNames) {
    if (!set->contains(name)) continue;
    std::string out;
    (void)set->render(name, kValues, out);
    for (const char* tag : {"de", "en"}) {
      html::Reader reader{&languages(), languages().find(tag), "/sign up?\"<x>"};
      std::string looked;
      std::string written;
      auto a = set->render(name, kValues, looked, reader);
      auto b = ahead->render(name, kValues, written, reader);
      require(a.has_value() == b.has_value() && looked == written,
              "texts written ahead render another page");
    }
  }
  return 0;
}
