// Loads arbitrary bytes as a set of one or two template files and renders every template.
// Load and render errors are expected; crashes, hangs and sanitizer reports are findings.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "html/template_set.h"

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
  for (const char* name : kNames) {
    if (!set->contains(name)) continue;
    std::string out;
    (void)set->render(name, kValues, out);
  }
  return 0;
}
