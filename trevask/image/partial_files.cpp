#include "trevask/image/partial_files.h"

bool isPartialOf(const std::string& fileName, const std::string& targetName)
{
    const std::string prefix = targetName + ".partial-";
    return fileName.size() == prefix.size() + 6 && fileName.compare(0, prefix.size(), prefix) == 0;
}
