#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "trevask/trevask20/port_finder.h"

namespace fs = std::filesystem;

namespace {

// A sysfs and /dev tree laid out as the kernel lays them out: the usb-serial
// port device's driver link names garmin_gps, other ttys name their own.
class FakeMachine {
public:
    FakeMachine()
    {
        std::string pattern = fs::temp_directory_path().string() + "/trevask20_machine_XXXXXX";
        root = mkdtemp(pattern.data());
        fs::create_directories(sys() / "class/tty");
        fs::create_directories(dev());
        for (const char* driver : {"garmin_gps", "pl2303", "ftdi_sio"})
            fs::create_directories(sys() / "bus/usb-serial/drivers" / driver);
        fs::create_directories(sys() / "bus/platform/drivers/serial8250");
    }
    ~FakeMachine() { fs::remove_all(root); }

    fs::path sys() const { return root / "sys"; }
    fs::path dev() const { return root / "dev"; }

    // A tty with a device node, bound to `driver` ("" for none, as a
    // pseudo-terminal), with an optional UART type file.
    void addTty(const std::string& name, const std::string& driver, const std::string& type = "")
    {
        const fs::path tty = sys() / "class/tty" / name;
        fs::create_directories(tty / "device");
        if (!driver.empty()) {
            const std::string bus = driver == "serial8250" ? "platform" : "usb-serial";
            fs::create_directory_symlink(sys() / "bus" / bus / "drivers" / driver, tty / "device/driver");
        }
        if (!type.empty())
            std::ofstream(tty / "type") << type << "\n";
        std::ofstream(dev() / name).put('\0');
    }
    void addById(const std::string& name, const std::string& target)
    {
        fs::create_directories(dev() / "serial/by-id");
        fs::create_symlink(dev() / target, dev() / "serial/by-id" / name);
    }

    fs::path root;
};

TEST(SystemPortCandidates, FindsTheGarminUsbTtyBySysfsDriver)
{
    FakeMachine machine;
    machine.addTty("ttyUSB0", "pl2303");
    machine.addTty("ttyUSB3", "garmin_gps");
    machine.addTty("ttyUSB12", "garmin_gps");
    machine.addTty("ttyS0", "serial8250", "4");
    SystemPortCandidates ports(machine.sys().string(), machine.dev().string());
    EXPECT_EQ(ports.garminUsbPorts(),
              (std::vector<std::string>{(machine.dev() / "ttyUSB3").string(), (machine.dev() / "ttyUSB12").string()}));
}

TEST(SystemPortCandidates, NoGarminUsbWithoutTheDriver)
{
    FakeMachine machine;
    machine.addTty("ttyUSB0", "pl2303");
    machine.addTty("ttyACM0", "");
    EXPECT_TRUE(SystemPortCandidates(machine.sys().string(), machine.dev().string()).garminUsbPorts().empty());
    // And no sysfs at all: nothing, without an error.
    EXPECT_TRUE(
        SystemPortCandidates((machine.root / "nothing").string(), machine.dev().string()).garminUsbPorts().empty());
}

TEST(SystemPortCandidates, OrdersTheProbe)
{
    FakeMachine machine;
    machine.addTty("ttyS0", "serial8250", "4");
    machine.addTty("ttyS1", "serial8250", "0");  // no UART behind it
    machine.addTty("ttyS10", "serial8250", "4");
    machine.addTty("ttyS2", "serial8250", "4");
    machine.addTty("ttyACM0", "");
    machine.addTty("ttyUSB10", "ftdi_sio");
    machine.addTty("ttyUSB2", "ftdi_sio");
    machine.addTty("ttyUSB1", "pl2303");
    machine.addTty("ttyUSB5", "garmin_gps");
    machine.addById("usb-Prolific_USB-Serial-if00-port0", "ttyUSB1");
    std::ofstream(machine.dev() / "ttyprintk").put('\0');
    std::ofstream(machine.dev() / "ttySX").put('\0');

    SystemPortCandidates ports(machine.sys().string(), machine.dev().string());
    const std::string d = machine.dev().string() + "/";
    EXPECT_EQ(ports.serialPorts(), (std::vector<std::string>{
                                       d + "ttyUSB5",
                                       d + "serial/by-id/usb-Prolific_USB-Serial-if00-port0",
                                       d + "ttyUSB2",
                                       d + "ttyUSB10",
                                       d + "ttyACM0",
                                       d + "ttyS0",
                                       d + "ttyS2",
                                       d + "ttyS10",
                                   }));
}

TEST(NaturalLess, NumbersByValue)
{
    const std::pair<std::string, std::string> ordered[] = {
        {"ttyS2", "ttyS10"}, {"ttyS0", "ttyS1"}, {"ttyS", "ttyS0"}, {"ttyACM9", "ttyUSB0"}, {"a07", "a8"},
    };
    for (const auto& [a, b] : ordered) {
        EXPECT_TRUE(naturalLess(a, b)) << a << " < " << b;
        EXPECT_FALSE(naturalLess(b, a)) << b << " !< " << a;
    }
    EXPECT_FALSE(naturalLess("ttyS1", "ttyS1"));
}

}  // namespace
