/*
 * Reads in chunks until fread returns zero, without asking the size first.
 */
#include "text/whole_file.h"

#include <cerrno>
#include <cstdio>

namespace text {

std::expected<std::string, int> readWholeFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::unexpected(errno);
  std::string bytes;
  char buf[16384];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  // Saved before fclose, which may overwrite errno; ferror tells a failed read from end of file.
  int error = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (error != 0) return std::unexpected(error);
  return bytes;
}

}  // namespace text
