#pragma once
// Finding the uploader programs beside Kelvane's own executable, telling which build of
// trevask20 is there, and the window caption that names the one in use.

#include <QString>

#include "kelvane/control/panel_rules.h"

struct FoundUploaders {
    bool haveTrevask = false;
    bool haveTrevask20 = false;
    QString trevask20Version;  // " v4.0" and the like, or empty for a build no probe knows

    bool any() const { return haveTrevask || haveTrevask20; }
    // trevask20 is preferred when both are there.
    Uploader preferred() const { return haveTrevask20 ? Uploader::Trevask20 : Uploader::Trevask; }
};

// Looks in `programFolder` (and nowhere else) for executable files named trevask and
// trevask20.
FoundUploaders findUploaders(const QString& programFolder);

// The version label of a trevask20 build, read from the text its known builds carry at
// fixed places. Empty when none matches or the file cannot be read.
QString trevask20Version(const QString& path);

inline const QString KelvaneVersion = QStringLiteral("v2.81");
inline const QString AuthorCredit = QStringLiteral("the Trevask team");
inline const QString HomePage = QStringLiteral("https://trevask.example.org/");

// "KELVANE v2.81  by ...     (Using trevask)", or "(Using trevask20 v4.0)".
QString mainCaption(Uploader uploader, const QString& trevask20Version);

// The message shown when neither uploader is in the program folder.
QString missingUploaderText();
