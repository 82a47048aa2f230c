// The check that no setting is misspelt: start-up reads every setting it knows through
// Config::get, so a key that nothing asked for is one that Quillon does not know.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/document.h"
#include "text/ascii.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace config {
namespace {

constexpr std::string_view kSection = "config";

// Edits (insertions, deletions, substitutions) between a and b.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The known key ("config.dblocation") nearest to the unknown one, when it is near enough to
// be what was meant.
std::string nearest(std::string_view unknown, const std::set<std::string>& known) {
  std::string best;
  std::size_t bestDistance = 3;  // more edits than this is another word
  for (const std::string& key : known) {
    std::size_t d = editDistance(unknown, key);
    if (d < bestDistance) {
      best = key;
      bestDistance = d;
    }
  }
  return best;
}

// "config.dblocation" as the documentation writes it: "Config.dblocation".
std::string written(std::string_view lowerKey) {
  std::string out(lowerKey);
  if (out.starts_with(kSection)) out[0] = 'C';
  return out;
}

std::string unknownSetting(std::string_view where, std::string_view lowerKey,
                           const std::set<std::string>& known) {
  std::string text = std::string(where) + written(lowerKey) + ": unknown setting";
  if (std::string guess = nearest(lowerKey, known); !guess.empty()) {
    text += "; did you mean " + written(guess) + "?";
  }
  return text;
}

}  // namespace

std::vector<std::string> environmentNames() {
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    names.emplace_back(text.substr(0, text.find('=')));
  }
  return names;
}

std::vector<std::string> Config::checkSettings(
    const std::vector<std::string>& environmentNames) const {
  std::vector<std::string> problems;
  std::set<std::string> known;
  std::set<std::string> notTexts;
  {
    std::lock_guard hold(asked_->mutex);
    known = asked_->keys;
    notTexts = asked_->notTexts;
  }
  const std::string inFile = path_ + ": ";
  // "/etc/quillon/config.toml line 4: ", or the path alone where the format gives no line.
  auto at = [this](const detail::Node& node) {
    return node.line == 0 ? path_ + ": " : path_ + " line " + std::to_string(node.line) + ": ";
  };

  // The file: its Config section, and flat "config.<key>" entries.
  bool hasSection = false;
  if (values_) {
    for (const detail::Entry& entry : values_->entries()) {
      if (entry.key == kSection && entry.value.kind == detail::Node::Kind::kTable) {
        hasSection = true;
        for (const detail::Entry& member : entry.value.members.entries()) {
          std::string key = std::string(kSection) + "." + member.key;
          if (!known.contains(key))
            problems.push_back(unknownSetting(at(member.value), key, known));
        }
      } else if (entry.key.starts_with(std::string(kSection) + ".")) {
        hasSection = true;
        if (!known.contains(entry.key)) {
          problems.push_back(unknownSetting(at(entry.value), entry.key, known));
        }
      }
    }
  }
  if (!hasSection) {
    problems.push_back(inFile + "no Config section (the settings go under Config, e.g. " +
                       "Config.port; a misspelt section name is read as no section)");
  }
  for (const std::string& key : notTexts) {
    problems.push_back(origin(key) + ": " + written(key) +
                       ": a list or table where a text is expected (write a list as one "
                       "comma-separated text)");
  }

  // The environment: CONFIG.<KEY> names a setting; CONFIG_<KEY> looks as if it did.
  for (const std::string& name : environmentNames) {
    if (name.starts_with("CONFIG.")) {
      std::string key = ascii::lowered(name);
      if (!known.contains(key)) {
        problems.push_back("environment variable " + name + ": unknown setting" +
                           (nearest(key, known).empty()
                                ? std::string()
                                : "; did you mean " + ascii::uppered(nearest(key, known)) + "?"));
      }
    } else if (name.starts_with("CONFIG_")) {
      std::string key = "config." + ascii::lowered(std::string_view(name).substr(7));
      if (std::string guess = nearest(key, known); !guess.empty()) {
        problems.push_back("environment variable " + name + ": not a setting; did you mean " +
                           ascii::uppered(guess) + "?");
      }
    }
  }
  return problems;
}

}  // namespace config
