// The account endpoints. Each runs on the worker pool: hashing and the database block.
#pragma once

#include <string_view>

#include "credentials/store.h"
#include "http/context.h"

namespace accounts {

// POST /api/login: {"username", "password"} -> the stored password value.
void handleLogin(http::Context& ctx);
// POST /api/deleteacct: {"username", "password": stored value} -> the row removed.
void handleDeleteAccount(http::Context& ctx);
// POST /api/changepass: {"newpass", "username", "password": stored value} -> the new value.
void handleChangePassword(http::Context& ctx);

// Closes the request's handle after its reply. A failure logs message (with the time and the
// error) and appends "Failed to defer database connection" to the reply already written.
void closeDatabase(http::Context& ctx, credentials::Handle& handle, std::string_view message);

}  // namespace accounts
