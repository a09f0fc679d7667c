#pragma once
// The Wine prefix MapSource was installed into: where its registry file lies and how the
// Windows paths kept there ("C:\Garmin\Maps\") map onto host paths.

#include <QString>

class WinePrefix {
public:
    explicit WinePrefix(QString root);
    // $WINEPREFIX, or ~/.wine when it is not set.
    static WinePrefix fromEnvironment();

    const QString& root() const { return root_; }
    QString systemRegPath() const;

    // True for "X:\..." and "X:" alone: a path that only means something through a drive link.
    static bool isWindowsPath(const QString& path);
    // The host path for a Windows path, through the prefix's dosdevices drive links. Folder
    // names are matched without regard to letter case, as Windows does; names not found are
    // kept as written. A trailing backslash becomes a trailing "/". Empty when the drive has
    // no link in the prefix, or the path is not a Windows path.
    QString toHostPath(const QString& windowsPath) const;

private:
    QString root_;
};
