// Shakes the registry file parser and the round trip through its writer.
#include <cstddef>
#include <cstdint>

#include "kelvane/platform/reg_hive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    RegHive hive = RegHive::parse(bytes);
    RegHive again = RegHive::parse(hive.serialize(QStringLiteral("\\\\Fuzz")));
    if (again.keyCount() != hive.keyCount())
        __builtin_trap();
    hive.subkeyNames(QStringLiteral("Software"));
    return 0;
}
