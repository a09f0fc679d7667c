#pragma once

#include <string>

// Names only this program makes, for what it leaves beside a user's files
// while it works and removes when done: "<stem>-<tag>-<check>", where the tag
// is eight random letters and digits and the check eight hex digits computed
// from the stem and the tag. A file the user named alike ("GMAPSUPP.IMG.
// partial-backup", a copy of a partial under another target's name) fails
// the check, so nothing but a name this program made is ever taken for one
// by a sweep of what a killed run left.

// A new name `stem` (which may carry folders) with a fresh random tag.
std::string newCheckedName(const std::string& stem);

// Whether `fileName` is a name newCheckedName made from a stem whose last
// part is `stemName` (both without folder).
bool isCheckedName(const std::string& fileName, const std::string& stemName);

// The file a durable replace writes beside its target:
// "<target>.partial-<tag>-<check>".
std::string newPartialName(const std::string& path);
// Whether `fileName` is a partial of a target named `targetName` (both
// without folder).
bool isPartialName(const std::string& fileName, const std::string& targetName);
