// The credentials database of the mail server, as this service uses it.
#pragma once

#include <string>

namespace credentials {

// The database location handed to SQLite, exactly as configured. Set once during start-up,
// before the listener opens; only read afterwards.
inline std::string DBLOCATION;

}  // namespace credentials
