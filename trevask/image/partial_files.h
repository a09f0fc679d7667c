#pragma once

#include <string>
#include <system_error>
#include <vector>

// The partial images a run writes beside its target (trevask/files: a name
// only the durable replace makes, locked by its writer until it is renamed
// over the target). A run that is killed (SIGKILL, a power cut) leaves its
// partial file behind, with the whole image's room reserved, so on a small
// card the next run would be refused for want of room. The next run that
// writes the same target removes it. Left alone: a partial file that a live
// run still holds, and any file that is merely named like one (a user's
// "GMAPSUPP.IMG.partial-backup").

// Removes the partial images of `target` beside it that no running program
// holds; gives the paths removed. Files it cannot remove are left as they are.
std::vector<std::string> removeLeftPartials(const std::string& target);

// Whether `fileName` is the name of a partial image of `targetName` (both
// without folder), as only the durable replace makes it.
bool isPartialOf(const std::string& fileName, const std::string& targetName);

// A work folder of a run's own (a download's): made in `parent` under a name
// only this program makes from `stemName` (".trevask-download"), and locked
// by the run until it releases it; the system drops the lock when the run
// ends, however it ends. `handle` is what releaseHeldFolder takes.
std::error_code makeHeldFolder(const std::string& parent, const std::string& stemName, std::string& path, int& handle);
// Lets the folder go; remove it first.
void releaseHeldFolder(int handle);

// Removes, with all they hold, the work folders named from `stemName` in
// `parent` that a killed run left: only those no live run holds. Gives the
// paths removed.
std::vector<std::string> removeLeftFolders(const std::string& parent, const std::string& stemName);
