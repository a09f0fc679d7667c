// Shakes the GDB import with arbitrary bytes against an empty registry.
#include <cstddef>
#include <cstdint>

#include "kelvane/maplist/gdb_import.h"
#include "kelvane/platform/registry_backend.h"
#include "kelvane/platform/wine_prefix.h"

// Feeds arbitrary bytes to importGdbBytes against a registry and a prefix at a path that does not
// exist, both built once as statics. It traps unless the import returns one row for each segment
// parseGdb finds in the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static RegistryBackend registry(QStringLiteral("/nonexistent-kelvane-prefix/system.reg"), QString());
    static const WinePrefix prefix(QStringLiteral("/nonexistent-kelvane-prefix"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    GdbImport result = importGdbBytes(bytes, registry, {QStringLiteral("Family")}, prefix);
    if (result.rows.size() != parseGdb(bytes).segments.size())
        __builtin_trap();
    return 0;
}
