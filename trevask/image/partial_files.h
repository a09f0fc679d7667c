#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The partial images a run writes beside its target ("GMAPSUPP.IMG.partial-
// XXXXXX", trevask/files). A run that is killed (SIGKILL, a power cut) leaves
// its partial file behind, with the whole image's room reserved, so on a small
// card the next run would be refused for want of room. The next run that
// writes the same target removes it; a partial file that a run still writes
// is left alone.

// Marks `file`, a partial image just created, as written by this run until it
// is closed, however the run ends.
void markPartialInUse(std::FILE* file);

// Removes the partial images of `target` beside it that no running program
// writes; gives the paths removed. Files it cannot remove are left as they are.
std::vector<std::string> removeLeftPartials(const std::string& target);

// Whether `fileName` is the name of a partial image of `targetName` (both
// without folder): the target's name, ".partial-" and six characters.
bool isPartialOf(const std::string& fileName, const std::string& targetName);
