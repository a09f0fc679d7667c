#include "trevask/trevask20/port_finder.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <system_error>

#include "trevask/core/console.h"
#include "trevask/core/errors.h"
#include "trevask/link/receiver_link.h"

namespace fs = std::filesystem;

namespace {

std::string firstLineOf(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Where a device node really leads, so a by-id link and its ttyUSB0 count once.
std::string identityOf(const fs::path& path)
{
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    return error ? path.string() : real.string();
}

}  // namespace

bool naturalLess(const std::string& a, const std::string& b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (std::isdigit(ca) && std::isdigit(cb)) {
            size_t ei = i;
            size_t ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            std::string na = a.substr(i, ei - i);
            std::string nb = b.substr(j, ej - j);
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
            continue;
        }
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

SystemPortCandidates::SystemPortCandidates(std::string sysfsRoot, std::string devRoot)
    : sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot))
{}

std::vector<std::string> SystemPortCandidates::garminUsbPorts()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(sysfsRoot_) / "class/tty", error)) {
        std::error_code linkError;
        const fs::path driver = fs::read_symlink(entry.path() / "device/driver", linkError);
        if (!linkError && driver.filename() == "garmin_gps")
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end(), naturalLess);
    std::vector<std::string> ports;
    for (const std::string& name : names)
        ports.push_back((fs::path(devRoot_) / name).string());
    return ports;
}

std::vector<std::string> SystemPortCandidates::devicesNamed(const std::string& prefix) const
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(devRoot_, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            std::isdigit(static_cast<unsigned char>(name[prefix.size()])))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), naturalLess);
    return names;
}

bool SystemPortCandidates::isRealUart(const std::string& ttyName) const
{
    // The kernel lists ttyS0..ttyS31 whether or not a UART sits behind them;
    // sysfs gives those without one the port type 0.
    const fs::path type = fs::path(sysfsRoot_) / "class/tty" / ttyName / "type";
    std::error_code error;
    if (!fs::exists(type, error))
        return true;
    const std::string value = firstLineOf(type);
    return !value.empty() && value != "0";
}

std::vector<std::string> SystemPortCandidates::serialPorts()
{
    std::vector<std::string> ports;
    std::set<std::string> seen;
    auto add = [&](const fs::path& path) {
        if (seen.insert(identityOf(path)).second)
            ports.push_back(path.string());
    };
    for (const std::string& port : garminUsbPorts())
        add(port);

    std::vector<std::string> byId;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(devRoot_) / "serial/by-id", error))
        byId.push_back(entry.path().string());
    std::sort(byId.begin(), byId.end(), naturalLess);
    for (const std::string& port : byId)
        add(port);

    for (const char* prefix : {"ttyUSB", "ttyACM"})
        for (const std::string& name : devicesNamed(prefix))
            add(fs::path(devRoot_) / name);
    for (const std::string& name : devicesNamed("ttyS"))
        if (isRealUart(name))
            add(fs::path(devRoot_) / name);
    return ports;
}

std::string findAnsweringPort(const std::vector<std::string>& candidates, SerialDeviceOpener& opener, Clock& clock,
                              int timeoutSeconds, const std::function<void(const std::string&)>& tried)
{
    // A port that does not answer is not worth a line of link errors.
    std::ostream nowhere(nullptr);
    Console quiet(nowhere);
    for (const std::string& candidate : candidates) {
        if (tried)
            tried(candidate);
        ReceiverLink link(opener, quiet, clock);
        if (!link.open(candidate))
            continue;
        try {
            if (link.handshake().answersAbort(timeoutSeconds))
                return candidate;
        } catch (const TrevaskError&) {
            // Noise on the line: not a receiver.
        } catch (const ShortWriteError&) {
            // A port that takes no bytes: not a receiver.
        }
    }
    return {};
}
