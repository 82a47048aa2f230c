// A configuration made of given settings, for tests of the code that reads them.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "config/config.h"

namespace test_support {

// The path the configurations of settingsOf name as their origin.
inline constexpr const char* kSettingsPath = "/etc/quillon/config.json";

// values ("Config.port" → "8080") read as a JSON file of flat keys at kSettingsPath, one key a
// line in key order from line 2; nothing comes from the environment.
inline config::Config settingsOf(const std::map<std::string, std::string>& values) {
  std::string text = "{\n";
  for (const auto& [key, value] : values) {
    if (text.size() > 2) text += ",\n";
    text += nlohmann::json(key).dump() + ": " + nlohmann::json(value).dump();
  }
  text += "\n}\n";
  return config::parseConfig(kSettingsPath, text, {}).value();
}

}  // namespace test_support
