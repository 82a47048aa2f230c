// The operator's approval of a held sign-up: the account made as a sign-up makes it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "credentials/store.h"
#include "ownstore/own_store.h"

namespace ownstore {

enum class Approval {
  Approved,  // the row is in the mail server's table and the request is gone
  NotHeld,   // no such request (never made, expired, approved or rejected already)
  Taken,     // the mail server's table has that name already; the request is dropped
};

// Inserts the held name and value into `passwords`, then drops the request. A failed
// insert (the database's error) keeps the request for another try.
std::expected<Approval, std::string> approve(const OwnStore& own,
                                             const credentials::Store& database,
                                             std::string_view name, std::int64_t now);

}  // namespace ownstore
