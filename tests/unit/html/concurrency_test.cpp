// One set rendered from many threads at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "html/template_set.h"

namespace {

// Loads one template set, then has eight threads render the same page 500 times each, with values
// and an output string of their own. Data leaking from one render into another would show up as a
// mismatch.
TEST(Concurrency, EightThreadsRenderTheSameSet) {
  auto set = html::TemplateSet::fromSources({
      {"layout.html", "<main>{{block \"body\" .}}{{end}}</main>"},
      {"page.html",
       "{{define \"body\"}}{{$n := .n}}{{range $k, $v := .}}{{$k}}={{$v}};{{end}}"
       "{{with .n}}[{{print . $n}}]{{end}}{{end}}{{template \"layout.html\" .}}"},
  });
  ASSERT_TRUE(set) << set.error();

  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  // Each thread writes only its own element, so no lock is needed.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string n = std::to_string(t);
      html::Values values{{"n", n}, {"a", "<" + n + ">"}};
      // For t = 3 the range visits a before n, giving a=&lt;3&gt;;n=3; and print then joins two
      // strings without a space: [33].
      std::string want = "<main>a=&lt;" + n + "&gt;;n=" + n + ";[" + n + n + "]</main>";
      for (int round = 0; round < kRounds; ++round) {
        std::string out;
        if (!set->render("page.html", values, out) || out != want) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

}  // namespace
