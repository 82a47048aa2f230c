// The UTF-8 codec moved to text/utf8.h; this stays until its last includer names that.
#pragma once

#include "text/utf8.h"
