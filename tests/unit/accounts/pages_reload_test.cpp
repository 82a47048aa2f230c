// The templates swapped under pages that other threads render, as a reload does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "accounts/pages.h"
#include "html/template_set.h"
#include "i18n/languages.h"

namespace {

// One loadable set of pages: its templates and the one language they go with, each page
// telling which set it came from.
struct PageSet {
  std::string tag;    // the language, which the reply names in Content-Language
  std::string fill;   // the set's own text
  std::string hello;  // "Hello" in the language
  std::string page() const { return hello + "|" + fill; }
};

const PageSet kSets[] = {{"de", std::string(3000, 'd'), "Hallo"},
                         {"fr", std::string(3000, 'f'), "Bonjour"}};

std::shared_ptr<const i18n::Languages> languagesOf(const PageSet& set, const std::string& dir) {
  std::ofstream(dir + "/" + set.tag + ".po") << "msgid \"Hello\"\nmsgstr \"" << set.hello << "\"\n";
  auto loaded = i18n::Languages::load(dir, {{set.tag}, set.tag});
  EXPECT_TRUE(loaded.has_value()) << loaded.error();
  return std::make_shared<const i18n::Languages>(std::move(loaded).value());
}

std::shared_ptr<const html::TemplateSet> templatesOf(const PageSet& set,
                                                     const i18n::Languages& languages) {
  auto templates = html::TemplateSet::fromSources({{"page.html", "{{t \"Hello\"}}|" + set.fill}});
  EXPECT_TRUE(templates.has_value()) << templates.error();
  templates->translateFor(languages);
  return std::make_shared<const html::TemplateSet>(std::move(*templates));
}

// Readers render while the set is swapped back and forth: every page is one set's, whole, in
// that set's language. A swap that is not atomic lets a reader copy a pointer the swap is
// freeing, or pair one set's templates with the other's languages.
TEST(PagesReloadTest, EveryPageRenderedDuringSwapsIsOneSetsWhole) {
  const std::string dir = testing::TempDir() + "/quillon-pages-reload-" + std::to_string(getpid());
  std::vector<std::shared_ptr<const i18n::Languages>> languages;
  for (const PageSet& set : kSets) {
    std::filesystem::create_directories(dir + "/" + set.tag);
    languages.push_back(languagesOf(set, dir + "/" + set.tag));
  }
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(languages[0] && languages[1]);

  // Each set's templates are read once (a read takes milliseconds); its languages are a fresh
  // copy at every swap, as a reload reads them, so that the copy a swap replaces is freed
  // once the last rendering with it is done.
  const std::shared_ptr<const html::TemplateSet> templates[] = {
      templatesOf(kSets[0], *languages[0]), templatesOf(kSets[1], *languages[1])};
  accounts::Pages pages(templates[0], {}, std::make_shared<const i18n::Languages>(*languages[0]));
  constexpr int kReaders = 6, kSwaps = 20000;
  std::latch start(kReaders + 1);
  std::atomic<bool> swapping{true};
  std::vector<int> wrong(kReaders, 0), rendered(kReaders, 0);
  std::vector<std::string> firstWrong(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      start.arrive_and_wait();
      do {
        http::Request request;
        http::Response response;
        http::Context ctx(request, response);
        pages.reply(ctx, 200, "page.html");
        const std::string tag = pages.currentLanguages()->fallback().tag;
        ++rendered[r];
        const std::string language(response.header("Content-Language").value_or(""));
        bool whole = false;
        for (const PageSet& set : kSets) {
          whole = whole || (response.body() == set.page() && language == set.tag);
        }
        if (!whole || (tag != "de" && tag != "fr")) {
          if (wrong[r]++ == 0) firstWrong[r] = language + ": " + response.body().substr(0, 20);
        }
      } while (swapping);
    });
  }
  start.arrive_and_wait();
  for (int swap = 1; swap <= kSwaps; ++swap) {
    const int next = swap % 2;
    pages.replaceTemplates(templates[next],
                           std::make_shared<const i18n::Languages>(*languages[next]));
  }
  swapping = false;
  for (auto& reader : readers) reader.join();

  for (int r = 0; r < kReaders; ++r) {
    EXPECT_EQ(wrong[r], 0) << "reader " << r << " of " << rendered[r] << " pages, first "
                           << firstWrong[r];
  }
}

}  // namespace
