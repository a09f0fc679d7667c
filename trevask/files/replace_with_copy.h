#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

#include "trevask/files/durable_replace.h"

// Puts a copy of the file `from` in the place of `to`, which may exist,
// through replaceDurably (durable_replace.h): until the copy is whole and on
// the storage `to` is untouched, so a copy that fails (a full card, an I/O
// error) never costs the file already there.
//
// Gives the first failure. `replaced` (when given) tells whether the rename
// was done: then only the folder's flush failed, the whole copy is under
// `to`, but the storage has not confirmed its name.
//
// `progress`, when given, hears the bytes copied so far now and then; when it
// answers false the copy stops with std::errc::operation_canceled, and `to`
// is as it was.
//
// A read-only `to` is refused unless `readOnly` says the user agreed.
std::error_code replaceWithCopy(const std::string& from, const std::string& to, bool* replaced = nullptr,
                                const std::function<bool(uint64_t copied)>& progress = {},
                                ReadOnlyTarget readOnly = ReadOnlyTarget::Refuse);
