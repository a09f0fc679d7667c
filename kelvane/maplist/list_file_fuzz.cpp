// Shakes the list-file reader with arbitrary bytes, and the row builder with its lines.
#include <cstddef>
#include <cstdint>

#include "kelvane/maplist/list_file.h"
#include "kelvane/platform/wine_prefix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    ListFileContents contents = parseListFile(bytes);
    static const WinePrefix prefix(QStringLiteral("/nonexistent-kelvane-prefix"));
    for (const QString& line : contents.mapLines) {
        MapRow row = rowForListedPath(line, prefix);
        if (row.tick != TickState::Missing && !row.bytes.size())
            __builtin_trap();
    }
    return 0;
}
