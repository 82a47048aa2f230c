// Median time to render signup.html with a captcha image of about 12 KB of base64 and a
// 512-character token. Usage: bench_templates [templates dir] [renders]; without a directory
// it renders a sign-up page like a deployment's. Prints "median_ns <n> bytes <n>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "html/template_set.h"

namespace {

// Both blocks are only defined here and produce output when the page calls them. The header's dot
// is the string the caller passes, so "Sign up" lands in the title and the heading.
const char* const kLayout =
    "{{define \"header\"}}<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<link rel=\"stylesheet\" href=\"/static/style.css\">\n<title>{{.}}</title>\n</head>\n"
    "<body>\n<main>\n<h1>{{.}}</h1>\n{{end}}"
    "{{define \"footer\"}}</main>\n<footer><a href=\"/\">Quillon</a></footer>\n</body>\n"
    "</html>\n{{end}}";

// The token is placed in three different contexts: an HTML attribute, a bare script value and a
// quoted script string. The image block depends on captcha_image being set, so the values passed
// in main must include it for the large string to be rendered.
const char* const kSignup =
    "{{template \"header\" \"Sign up\"}}\n"
    "<form method=\"post\" action=\"/api/signup\">\n"
    "<input type=\"hidden\" name=\"unique_token\" value=\"{{.unique_token}}\">\n"
    "<label>User name <input name=\"username\" required></label>\n"
    "<label>Password <input type=\"password\" name=\"password\" required></label>\n"
    "{{if .captcha_image}}<img src=\"data:image/png;base64,{{.captcha_image}}\" alt=\"captcha\">\n"
    "<label>Characters <input name=\"captcha\" required></label>\n{{end}}"
    "<button>Sign up</button>\n</form>\n"
    "<script>var token = {{.unique_token}}; var quoted = '{{.unique_token}}';</script>\n"
    "{{- template \"footer\"}}";

// Returns n characters plus "==", so callers pass two less than the length they want: 510 gives
// 512. The fixed seed makes the text the same in every run, which keeps timings comparable.
std::string base64Like(size_t n) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  unsigned x = 12345;
  for (size_t k = 0; k < n; ++k) {
    // Unsigned arithmetic wraps by definition, so the overflow is harmless. The index comes from
    // bits 16 to 21, because the lowest bits of such a generator repeat after very few steps.
    x = x * 1103515245u + 12345u;
    s += kAlphabet[(x >> 16) & 63];
  }
  s += "==";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // A "-" as the first argument selects the built-in page, which leaves room to give a render
  // count after it.
  auto set =
      argc > 1 && std::string(argv[1]) != "-"
          ? html::TemplateSet::loadDirectory(argv[1])
          : html::TemplateSet::fromSources({{"_layout.html", kLayout}, {"signup.html", kSignup}});
  if (!set) {
    std::fprintf(stderr, "%s\n", set.error().c_str());
    return 1;
  }
  int renders = argc > 2 ? std::atoi(argv[2]) : 20000;
  const html::Values values = {{"captcha_image", base64Like(12 * 1024 - 2)},
                               {"unique_token", base64Like(510)}};
  std::vector<double> ns;
  ns.reserve(static_cast<size_t>(renders));
  std::string out;
  // Warm up for half a second first: this machine's cores take a moment to reach full speed.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
       std::chrono::steady_clock::now() < until;) {
    out.clear();
    (void)set->render("signup.html", values, out);
  }
  for (int k = 0; k < renders; ++k) {
    // Emptied before the clock starts, so clearing isn't timed and out ends up holding just the
    // last page, whose size is printed as bytes.
    out.clear();
    auto start = std::chrono::steady_clock::now();
    auto rendered = set->render("signup.html", values, out);
    auto stop = std::chrono::steady_clock::now();
    if (!rendered) {
      std::fprintf(stderr, "%s\n", rendered.error().c_str());
      return 1;
    }
    ns.push_back(std::chrono::duration<double, std::nano>(stop - start).count());
  }
  // Only the middle element has to be in its sorted place, so a full sort isn't needed. With 20000
  // renders that is index 10000, the upper of the two middle values.
  std::nth_element(ns.begin(), ns.begin() + static_cast<long>(ns.size() / 2), ns.end());
  std::printf("median_ns %.0f bytes %zu\n", ns[ns.size() / 2], out.size());
  return 0;
}
