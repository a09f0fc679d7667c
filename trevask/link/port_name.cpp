/*
 * Checks the three letters case by case and requires one to four digits before calling stoi, so
 * stoi cannot throw: "com0012" gives 12, while "COM0" and "COM" give nothing.
 */
#include "trevask/link/port_name.h"

std::optional<int> comPortNumber(const std::string& portName)
{
    if (portName.size() <= 3)
        return std::nullopt;
    const bool isCom = (portName[0] == 'C' || portName[0] == 'c') && (portName[1] == 'O' || portName[1] == 'o') &&
                       (portName[2] == 'M' || portName[2] == 'm');
    const std::string digits = portName.substr(3);
    if (!isCom || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int number = std::stoi(digits);
    if (number < 1)
        return std::nullopt;
    return number;
}
