// Two properties of the escaper over generated templates and hostile values:
//   1. a value cannot leave the place where its action stands: the page rendered with the
//      value ends in the same kind of markup as the page rendered with a harmless one;
//   2. a template call renders what the called body renders inline: "P{{template "t" .v}}S"
//      with t = "{{.}}" is byte for byte "P{{.v}}S", and so are the same through {{if}} and
//      {{with}}.
// Input: byte 0 picks the place (a prefix and suffix of markup), byte 1 how the value gets
// there, the rest is the value. A difference or a crash is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "html/html_context.h"
#include "html/template_set.h"

namespace {

struct Place {
  const char* prefix;
  const char* suffix;
};

const Place kPlaces[] = {
    {"<p>", "</p>"},
    {"<title>", "</title>"},
    {"<textarea>", "</textarea>"},
    {"<p title=\"", "\">x</p>"},
    {"<p title='", "'>x</p>"},
    {"<p title=", ">x</p>"},
    {"<a href=\"", "\">x</a>"},
    {"<a href=\"/x/", "\">x</a>"},
    {"<a href=\"/x?q=", "&r=1\">x</a>"},
    {"<a href=", ">x</a>"},
    {"<img srcset=\"", "\">"},
    {"<script>var a = ", ";</script>"},
    {"<script>var s = \"", "\";</script>"},
    {"<script>var s = '", "';</script>"},
    {"<script>var s = `", "`;</script>"},
    {"<script>var r = /", "/;</script>"},
    {"<script>f(", ")</script>"},
    {"<p onclick=\"f(", ")\">x</p>"},
    {"<p data-onclick='x = \"", "\"'>x</p>"},
    {"<style>p { color: ", " }</style>"},
    {"<style>p { content: \"", "\" }</style>"},
    {"<style>p { background: url(", ") }</style>"},
    {"<p style=\"", "\">x</p>"},
    {"<p style=\"color: ", "\">x</p>"},
    {"<p style='font: \"", "\"'>x</p>"},
    {"<input ", ">"},
    {"<input type=checkbox ", " value=\"v\">"},
    {"<iframe srcdoc=\"", "\"></iframe>"},
    {"<!-- ", " -->"},
    {"<script>// ", "\n</script>"},
    {"<script type=\"text/template\">", "</script>"},
};

// How the value reaches the place; all must render alike.
const char* const kForms[] = {
    "{{.v}}",
    "{{template \"t\" .v}}",
    "{{if .v}}{{.v}}{{else}}{{.v}}{{end}}",
    "{{with .v}}{{.}}{{else}}{{.v}}{{end}}",
    "{{$x := .v}}{{$x}}",
};

// The kind of markup a page ends in; the finer parts (what a '/' starts, which part of a URL)
// legitimately depend on the value.
std::string kindOf(const html::detail::Context& c) {
  return std::to_string(static_cast<int>(c.state)) + "/" +
         std::to_string(static_cast<int>(c.delim)) + "/" +
         std::to_string(static_cast<int>(c.element)) + "/" +
         std::to_string(static_cast<int>(c.attr));
}

std::string endOf(const std::string& page) {
  std::string text = page;
  auto end = html::detail::advance(html::detail::Context{}, text);
  return end ? kindOf(*end) : "error: " + end.error();
}

[[noreturn]] void finding(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n--- one:\n%s\n--- other:\n%s\n", what, a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Place& place = kPlaces[data[0] % std::size(kPlaces)];
  std::string value(reinterpret_cast<const char*>(data + 2), size - 2);

  std::string pages[std::size(kForms)];
  for (std::size_t f = 0; f < std::size(kForms); ++f) {
    std::string main = std::string(place.prefix) + kForms[f] + place.suffix;
    auto set = html::TemplateSet::fromSources(
        {{"main", main}, {"t.html", "{{define \"t\"}}{{.}}{{end}}"}});
    if (!set) {
      // A place no value may go is refused for every form alike.
      if (f > 0 && !pages[0].empty())
        finding("one form loads, another does not", pages[0], set.error());
      return 0;
    }
    std::string out;
    if (!set->render("main", {{"v", value}}, out)) return 0;
    if (f > 0 && out != pages[0]) finding("forms render differently", pages[0], out);
    pages[f] = std::move(out);
  }

  // The same page with a harmless value of the same truth.
  auto set = html::TemplateSet::fromSources(
      {{"main", std::string(place.prefix) + "{{.v}}" + place.suffix}});
  std::string harmless;
  if (!set || !set->render("main", {{"v", value.empty() ? "" : "x"}}, harmless)) return 0;
  std::string got = endOf(pages[0]);
  std::string want = endOf(harmless);
  if (got != want)
    finding(("the value moved the page's end from " + want + " to " + got).c_str(), harmless,
            pages[0]);
  return 0;
}
