#include "trevask/core/errors.h"

#include <system_error>

std::string reasonSuffix(int errorNumber)
{
    if (errorNumber == 0)
        return "";
    return " (" + std::generic_category().message(errorNumber) + ")";
}
