// Start-up cost of reading a large configuration file: for each format, a section of N keys
// written the format's natural way, read through readConfig from a temporary directory, and
// a file of about 2 MiB. Prints the time and keys per second of each.
//
// Usage: bench_config [sizes...]   (default 40000 80000; "2MiB" stands for the 2 MiB file)
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.h"

namespace {

struct Format {
  const char* extension;
  const char* head;  // before the first key
  const char* line;  // one key: %s key, %s value
  const char* tail;
};

const Format kFormats[] = {
    {"json", "{\"Config\": {\"port\": 1", ",\n  \"%s\": \"%s\"", "}}\n"},
    {"toml", "[Config]\nport = 1\n", "%s = \"%s\"\n", ""},
    {"yaml", "Config:\n  port: 1\n", "  %s: %s\n", ""},
    {"properties", "Config.port=1\n", "Config.%s=%s\n", ""},
    {"hcl", "Config {\n  port = 1\n", "  %s = \"%s\"\n", "}\n"},
    {"env", "Config.port=1\n", "Config.%s=%s\n", ""},
    {"ini", "[Config]\nport = 1\n", "%s = %s\n", ""},
};

// keys < 0: as many keys as fill -keys bytes.
std::string document(const Format& format, long keys, long* written) {
  std::string text = format.head;
  char line[128];
  long n = 0;
  for (;; ++n) {
    if (keys >= 0 ? n >= keys : static_cast<long>(text.size()) >= -keys) break;
    const std::string key = "key" + std::to_string(n);
    const std::string value = "value" + std::to_string(n);
    const int length = std::snprintf(line, sizeof line, format.line, key.c_str(), value.c_str());
    text.append(line, static_cast<std::size_t>(length));
  }
  text += format.tail;
  *written = n;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    sizes.push_back(arg == "2MiB" ? -(2L << 20) : std::stol(arg));
  }
  if (sizes.empty()) sizes = {40000, 80000, -(2L << 20)};

  char pattern[] = "/tmp/bench_config.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const auto noEnvironment = [](const std::string&) { return std::optional<std::string>(); };

  std::printf("%-10s %9s %9s %10s %12s\n", "format", "keys", "bytes", "seconds", "keys/s");
  for (long size : sizes) {
    for (const Format& format : kFormats) {
      long keys = 0;
      const std::string text = document(format, size, &keys);
      const std::string path = dir + "/config." + format.extension;
      std::ofstream(path, std::ios::binary) << text;
      const auto start = std::chrono::steady_clock::now();
      auto config = config::readConfig(dir, noEnvironment);
      const std::string last = config ? config->get("Config.key" + std::to_string(keys - 1)) : "";
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::filesystem::remove(path);
      if (!config || last != "value" + std::to_string(keys - 1)) {
        std::printf("%-10s failed: %s\n", format.extension,
                    config ? "wrong value" : config.error().c_str());
        continue;
      }
      std::printf("%-10s %9ld %9zu %10.3f %12.0f\n", format.extension, keys, text.size(), seconds,
                  static_cast<double>(keys) / seconds);
      std::fflush(stdout);
    }
  }
  std::filesystem::remove(dir);
  return 0;
}
