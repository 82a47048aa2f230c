// A file read whole into memory: templates, catalogs and scripts, all small.
#pragma once

#include <expected>
#include <string>

namespace text {

// The file's bytes, or the errno of the open or read that failed.
std::expected<std::string, int> readWholeFile(const std::string& path);

}  // namespace text
