#pragma once

#include <optional>
#include <string>

// The number n of a port named "COMn" (any case, n from 1, at most four
// digits), the way command lines written for the receiver's usual setup name
// ports; nothing for any other name. Each platform maps the number to its own
// device.
std::optional<int> comPortNumber(const std::string& portName);
