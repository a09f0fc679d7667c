#pragma once

#include <string>
#include <system_error>

// Puts a copy of the file `from` in the place of `to`, which may exist: the
// bytes are copied beside `to` under a temporary name, flushed to the
// storage, renamed over `to` in one step, and the folder's entries flushed in
// turn. Until that rename `to` is untouched, so a copy that fails (a full
// card, an I/O error) never costs the file already there; the temporary file
// is then removed. Every call goes through the file-call table.
//
// Gives the first failure. `replaced` (when given) tells whether the rename
// was done: then only the folder's flush failed, the whole copy is under
// `to`, but the storage has not confirmed its name.
std::error_code replaceWithCopy(const std::string& from, const std::string& to, bool* replaced = nullptr);
