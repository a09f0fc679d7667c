#pragma once

#include <functional>

class ReceiverLink;

// Runs a job on `link` under the one error guard both uploaders share: a
// raised error becomes its exit code (whatever had to be said was printed by
// the code that raised it), and Ctrl-C or SIGTERM asks the receiver back to
// 9600 before the run ends with 128 + the signal.
int runGuarded(ReceiverLink& link, const std::function<int()>& job);
