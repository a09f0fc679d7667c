#include "trevask/image/partial_files.h"

#include "trevask/files/partial_name.h"

bool isPartialOf(const std::string& fileName, const std::string& targetName)
{
    return isPartialName(fileName, targetName);
}
