/*
 * Emulates one or more USB receivers under umockdev so that a child program using the real libusb
 * talks to a UsbReceiver model. runUnderUsbEmulation attaches onIoctl and onClientVanished to one
 * ioctl handler, adds device records from device 5 up, forks the program under umockdev's preload
 * and waits for it. onIoctl answers usbdevfs requests: an OUT URB goes straight to
 * receiver->hostWrote and finishes, while an IN URB waits in `pending` until serve gets data from
 * the model, then moves to `done`, from which a reap returns it. Only /dev/bus/usb/001/005 accepts
 * transfers. All state sits in one static Emulation that both handlers change under the caller's
 * mutex.
 */
#include "tools/gpsim/usb_emulator.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>
#include <vector>

namespace {

// One configuration, one vendor-specific interface with a bulk IN (0x81), a
// bulk OUT (0x02) and an interrupt IN (0x83) endpoint of 64 bytes each, as a
// full-speed Garmin receiver has.
const char* const descriptorsHex =
    "12010002ffffff401e090300000100000001"  // device: vendor 091e, product 0003, one configuration
    "09022700010100c032"                    // configuration: 39 bytes in all, one interface
    "0904000003ffffff00"                    // interface 0: three endpoints, vendor-specific
    "07058102400000"                        // bulk IN 0x81, 64 bytes
    "07050202400000"                        // bulk OUT 0x02, 64 bytes
    "07058303400001";                       // interrupt IN 0x83, 64 bytes, every frame

// Only differences of this value are used, through now().
uint64_t steadyMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Holds one reference on each resolved object until release. status and actual are copied into the
// client's struct only when the URB is reaped.
struct Urb {
    UMockdevIoctlData* urb = nullptr;     // the client's struct usbdevfs_urb, resolved
    UMockdevIoctlData* buffer = nullptr;  // its buffer, a child of `urb`
    unsigned char endpoint = 0;
    int length = 0;
    int status = 0;
    int actual = 0;
};

struct Emulation {
    UsbReceiver* receiver = nullptr;
    std::mutex* lock = nullptr;
    std::function<void(const std::string&)> log;
    std::string answeringNode;
    // 0 or less disables unplugging; otherwise the device unplugs once this many transfers have
    // finished.
    int unplugAfter = 0;
    // Ordinal of the bulk submission that halts the endpoint. 0 never matches, since the counter
    // is incremented before the comparison.
    int stallTransfer = 0;
    int transfers = 0;
    int bulkTransfers = 0;
    // While set, every bulk URB fails with -EPIPE. Only CLEAR_HALT or the client vanishing clears
    // it.
    bool halted = false;
    bool unplugged = false;
    bool driverBound = false;  // the kernel's garmin_gps driver holds the interface
    bool hadDriver = false;    // it did at the start: attaching it again is possible
    uint64_t startMs = 0;
    // IN URBs waiting for data from the model, in submission order. `done` holds finished URBs
    // waiting for a reap, in finishing order.
    std::deque<Urb> pending;
    std::deque<Urb> done;
};

// Nulling the pointers makes a second release of the same Urb do nothing.
void release(Urb& u)
{
    if (u.buffer != nullptr)
        g_object_unref(u.buffer);
    if (u.urb != nullptr)
        g_object_unref(u.urb);
    u.buffer = nullptr;
    u.urb = nullptr;
}

uint64_t now(const Emulation& e)
{
    return steadyMs() - e.startMs;
}

// A transfer is counted when it is finished, whichever way.
void finish(Emulation& e, Urb u, int status, int actual)
{
    u.status = status;
    u.actual = actual;
    ++e.transfers;
    // With unplugAfter 3, the third finished transfer sets `unplugged`. That transfer is still
    // queued in `done`, so the client can reap it.
    if (e.unplugAfter > 0 && e.transfers >= e.unplugAfter && !e.unplugged) {
        e.unplugged = true;
        e.log("note usb unplugged after " + std::to_string(e.transfers) + " transfers");
    }
    e.done.push_back(u);
}

// Moves what the receiver has ready into the pending IN transfers.
void serve(Emulation& e)
{
    // Every pending URB is tried in order. One the model has nothing for stays queued, and later
    // ones are still offered data. Only endpoint number 3 counts as interrupt, and the two take
    // calls take their arguments in different orders.
    for (auto it = e.pending.begin(); it != e.pending.end();) {
        const bool interrupt = (it->endpoint & 0x7F) == 0x03;
        std::optional<std::vector<uint8_t>> got =
            interrupt ? e.receiver->takeInterrupt(now(e), static_cast<size_t>(it->length))
                      : e.receiver->takeBulk(static_cast<size_t>(it->length), now(e));
        if (!got) {
            ++it;
            continue;
        }
        // Data longer than the buffer is cut to it. An empty result finishes the URB with actual
        // length 0.
        const size_t n = std::min(got->size(), static_cast<size_t>(it->length));
        if (n > 0)
            std::memcpy(it->buffer->data, got->data(), n);
        Urb u = *it;
        it = e.pending.erase(it);
        finish(e, u, 0, static_cast<int>(n));
    }
}

// Returns TRUE for each request it completes, and FALSE for unknown requests. The whole answer
// runs under the shared lock.
gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
{
    auto& e = *static_cast<Emulation*>(data);
    const std::lock_guard<std::mutex> guard(*e.lock);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const char* node = umockdev_ioctl_client_get_devnode(client);
    const bool answering = node != nullptr && e.answeringNode == node;

    // Once unplugged, only reaping and releasing still work, so the client can collect its
    // in-flight URBs.
    if (e.unplugged && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB &&
        request != USBDEVFS_RELEASEINTERFACE) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }

    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
        // Without these libusb cuts transfers into pieces of its own.
        const uint32_t value = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_BULK_CONTINUATION |
                               USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT |
                               USBDEVFS_CAP_ZERO_PACKET;
        std::memcpy(caps->data, &value, sizeof value);
        g_object_unref(caps);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_GETDRIVER: {
        // ENODATA reports that no kernel driver holds the interface, and other nodes never report
        // one.
        if (!answering || !e.driverBound) {
            umockdev_ioctl_client_complete(client, -1, ENODATA);
            return TRUE;
        }
        UMockdevIoctlData* query = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
        auto* raw = reinterpret_cast<usbdevfs_getdriver*>(query->data);
        std::snprintf(raw->driver, sizeof raw->driver, "%s", "garmin_gps");
        g_object_unref(query);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_IOCTL: {
        // Detaching and attaching a kernel driver come this way.
        UMockdevIoctlData* call = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
        // Only DISCONNECT and CONNECT change state; any other wrapped code succeeds with no
        // effect.
        const int code = reinterpret_cast<usbdevfs_ioctl*>(call->data)->ioctl_code;
        g_object_unref(call);
        if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
            if (!answering || !e.driverBound) {
                umockdev_ioctl_client_complete(client, -1, ENODATA);
                return TRUE;
            }
            e.driverBound = false;
            e.log("note usb kernel driver garmin_gps detached");
        } else if (code == static_cast<int>(USBDEVFS_CONNECT)) {
            // Reattaching works only if a driver was bound at the start. Otherwise CONNECT still
            // succeeds but changes nothing.
            if (answering && e.hadDriver && !e.driverBound) {
                e.driverBound = true;
                e.log("note usb kernel driver garmin_gps attached");
            }
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_CLAIMINTERFACE:
        // The interface a kernel driver holds is not free to claim.
        if (answering && e.driverBound) {
            umockdev_ioctl_client_complete(client, -1, EBUSY);
            return TRUE;
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    // Clears the halt for any node and any endpoint.
    case USBDEVFS_CLEAR_HALT:
        e.halted = false;
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    // Detaches the driver and claims in one step, and succeeds whether or not a driver was bound.
    case USBDEVFS_DISCONNECT_CLAIM:
        if (answering && e.driverBound) {
            e.driverBound = false;
            e.log("note usb kernel driver garmin_gps detached");
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    // Accepted with no effect on the emulation.
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_RESET:
    case USBDEVFS_RESETEP:
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    case USBDEVFS_SUBMITURB: {
        if (!answering) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        Urb u;
        u.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        auto* raw = reinterpret_cast<usbdevfs_urb*>(u.urb->data);
        u.endpoint = raw->endpoint;
        u.length = raw->buffer_length;
        // The buffer is resolved now, as a child of the URB, so that what is
        // written into it at reap time goes back to the client with the URB.
        u.buffer = umockdev_ioctl_data_resolve(u.urb, G_STRUCT_OFFSET(usbdevfs_urb, buffer),
                                               static_cast<gsize>(u.length), nullptr);
        // Control URBs are refused: the emulation answers only bulk and interrupt transfers.
        if (u.urb == nullptr || u.buffer == nullptr || raw->type == USBDEVFS_URB_TYPE_CONTROL) {
            release(u);
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return TRUE;
        }
        // Submission succeeds before the transfer's outcome is decided; the client learns the
        // outcome only by reaping.
        umockdev_ioctl_client_complete(client, 0, 0);
        const bool bulk = raw->type == USBDEVFS_URB_TYPE_BULK;
        // Every bulk submission counts toward the stall ordinal, including those made after the
        // halt.
        if (bulk && ++e.bulkTransfers == e.stallTransfer) {
            e.halted = true;
            e.log("note usb bulk transfer " + std::to_string(e.bulkTransfers) + " stalls");
        }
        if (bulk && e.halted) {
            finish(e, u, -EPIPE, 0);
            return TRUE;
        }
        // An OUT buffer goes to the model whole and finishes at once with its full length.
        if ((u.endpoint & 0x80) == 0) {
            e.receiver->hostWrote(reinterpret_cast<const uint8_t*>(u.buffer->data), static_cast<size_t>(u.length),
                                  now(e));
            finish(e, u, 0, u.length);
        } else {
            e.pending.push_back(u);
        }
        // Serving right after each submission lets a reply the model produced from a write
        // complete a waiting IN URB at once.
        serve(e);
        return TRUE;
    }
    case USBDEVFS_REAPURB:
    // Blocking and non-blocking reaps are answered alike, with no waiting: EAGAIN when nothing is
    // finished. After an unplug, each pending URB is moved to done with -ENODEV without going
    // through finish, so it is not counted; once done is empty, ENODEV.
    case USBDEVFS_REAPURBNDELAY: {
        if (e.unplugged) {
            // What was in flight ends with the device; then the device is gone.
            while (!e.pending.empty()) {
                Urb u = e.pending.front();
                e.pending.pop_front();
                u.status = -ENODEV;
                e.done.push_back(u);
            }
        } else {
            serve(e);
        }
        if (e.done.empty()) {
            umockdev_ioctl_client_complete(client, -1, e.unplugged ? ENODEV : EAGAIN);
            return TRUE;
        }
        Urb u = e.done.front();
        e.done.pop_front();
        // Status and length are written into the client's URB struct before its pointer is stored
        // in the reap slot. The client thus gets back the URB it submitted, filled in.
        auto* raw = reinterpret_cast<usbdevfs_urb*>(u.urb->data);
        raw->status = u.status;
        raw->actual_length = u.actual;
        UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
        umockdev_ioctl_data_set_ptr(slot, 0, u.urb);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(slot);
        // The references are dropped only after completion, which carries the URB's data back.
        release(u);
        return TRUE;
    }
    case USBDEVFS_DISCARDURB: {
        uint64_t address = 0;
        // The argument holds the submitted URB's client address. Only a pending URB can be
        // discarded; a finished or unknown address gets EINVAL.
        std::memcpy(&address, arg->data, sizeof address);
        for (auto it = e.pending.begin(); it != e.pending.end(); ++it) {
            if (it->urb->client_addr == address) {
                Urb u = *it;
                e.pending.erase(it);
                u.status = -ENOENT;
                u.actual = 0;
                // A discarded URB still has to be reaped, with -ENOENT. It does not count as a
                // transfer.
                e.done.push_back(u);
                umockdev_ioctl_client_complete(client, 0, 0);
                return TRUE;
            }
        }
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// umockdev does not tell a device that its client closed it: the handler
// learns it here, drops what the client had in flight and tells the model
// the host is gone, as closing a real receiver's device does.
void onClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
{
    auto& e = *static_cast<Emulation*>(data);
    const char* node = umockdev_ioctl_client_get_devnode(client);
    // The node is checked before taking the lock, and a client of any other node is ignored.
    if (node == nullptr || e.answeringNode != node)
        return;
    const std::lock_guard<std::mutex> guard(*e.lock);
    for (Urb& u : e.pending)
        release(u);
    for (Urb& u : e.done)
        release(u);
    e.pending.clear();
    e.done.clear();
    // The halt is cleared, so the next client starts with a working bulk endpoint.
    e.halted = false;
    e.receiver->hostGone();
    e.log("note usb client closed the device");
}

// Builds a umockdev record with the sysfs path (P), device node (N), properties (E), attributes
// (A) and the binary descriptors (H). Device 5 gives node bus/usb/001/005, the answering node.
// `number` holds three digits and the terminator.
std::string deviceRecord(int device)
{
    char number[4];
    std::snprintf(number, sizeof number, "%03d", device);
    const std::string node = std::string("bus/usb/001/") + number;
    return "P: /devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(device) + "\n" + "N: " + node + "\n" +
           "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n" + "E: DEVNAME=/dev/" + node + "\n" +
           "E: BUSNUM=001\nE: DEVNUM=" + number + "\n" + "E: ID_VENDOR_ID=091e\nE: ID_MODEL_ID=0003\n" +
           "A: busnum=1\\n\nA: devnum=" + std::to_string(device) + "\\n\n" +
           "A: idVendor=091e\\n\nA: idProduct=0003\\n\nA: bConfigurationValue=1\\n\nA: speed=12\\n\n" +
           "H: descriptors=" + descriptorsHex + "\n";
}

// The running program's pid, or 0 when there is none. It is atomic because the signal handler
// reads it.
std::atomic<pid_t> child{0};

// Passes SIGTERM and SIGINT on to the program so that it ends and waitpid returns.
void forwardSignal(int signal)
{
    if (const pid_t pid = child.load(); pid > 0)
        kill(pid, signal);
}

}  // namespace

int runUnderUsbEmulation(const GpsimOptions& options, UsbReceiver& receiver, std::mutex& lock,
                         const std::function<void(const std::string&)>& log, std::string& error)
{
    UMockdevTestbed* testbed = umockdev_testbed_new();
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    // Static, so the pointer given to both handlers stays valid after this function returns. The
    // settings below are written again on each call.
    static Emulation emulation;
    emulation.receiver = &receiver;
    emulation.lock = &lock;
    emulation.log = log;
    emulation.answeringNode = "/dev/bus/usb/001/005";
    emulation.unplugAfter = options.usbUnplugAfter;
    emulation.stallTransfer = options.usbStallTransfer;
    emulation.driverBound = options.usbKernelDriver;
    emulation.hadDriver = options.usbKernelDriver;
    emulation.startMs = steadyMs();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(onIoctl), &emulation);
    g_signal_connect(handler, "client-vanished", G_CALLBACK(onClientVanished), &emulation);

    // Devices 5 and up are added, but only device 5 accepts transfers. The others answer the other
    // requests, so a client can still open and probe them.
    for (int i = 0; i < options.usbCount; ++i) {
        const int device = 5 + i;
        char node[32];
        std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", device);
        GError* failure = nullptr;
        // The handler first, so that the device can be opened the moment it shows.
        if (!umockdev_testbed_attach_ioctl(testbed, node, handler, &failure) ||
            !umockdev_testbed_add_from_string(testbed, deviceRecord(device).c_str(), &failure)) {
            error = failure != nullptr ? failure->message : "umockdev refused the device";
            if (failure != nullptr)
                g_error_free(failure);
            return -1;
        }
    }
    log("note usb " + std::to_string(options.usbCount) + " receiver(s) on bus 1 from device 5");

    // The program runs the real libusb under umockdev's preload. An
    // AddressSanitizer build would refuse a library loaded before its own.
    std::string preload = "libumockdev-preload.so.0";
    // umockdev's library is placed first, ahead of any preload already set.
    if (const char* existing = std::getenv("LD_PRELOAD"); existing != nullptr && *existing != '\0')
        preload += std::string(":") + existing;
    // Any existing AddressSanitizer options are kept, with this one appended.
    std::string asan = "verify_asan_link_order=0";
    if (const char* existing = std::getenv("ASAN_OPTIONS"); existing != nullptr && *existing != '\0')
        asan = std::string(existing) + ":" + asan;

    // The pointers refer to the strings in options.program, which stay alive until exec replaces
    // the process.
    std::vector<char*> argv;
    for (const std::string& a : options.program)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // Installed before fork. In the child, exec resets caught signals to their default action.
    struct sigaction forward {};
    forward.sa_handler = forwardSignal;
    sigaction(SIGTERM, &forward, nullptr);
    sigaction(SIGINT, &forward, nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("cannot start the program: ") + std::strerror(errno);
        return -1;
    }
    // The environment changes only the child's own copy. If exec fails, the child exits with 127.
    if (pid == 0) {
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "gpsim: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    child = pid;
    int status = 0;
    // A signal that interrupts waitpid, such as a forwarded SIGTERM, only makes it retry.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child = 0;
    {
        // Taken because the handlers read and change the same state under this lock.
        const std::lock_guard<std::mutex> guard(lock);
        // gpsim's own cost, all its threads, beside the transfers it served:
        // what the emulation adds to a measured run.
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        // For example, 1 s user time and 250000 µs system time give 1000 + 250 = 1250 ms.
        const double cpuMs = (static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) * 1000.0) +
                             static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1000.0;
        log("note usb transfers " + std::to_string(emulation.transfers) + " gpsim-cpu-ms " +
            std::to_string(static_cast<long long>(cpuMs)));
        // The model is told the host is gone and the queues are dropped, as when a client
        // vanishes.
        receiver.hostGone();
        for (Urb& u : emulation.pending)
            release(u);
        for (Urb& u : emulation.done)
            release(u);
        emulation.pending.clear();
        emulation.done.clear();
    }
    umockdev_testbed_disable(testbed);
    g_object_unref(handler);
    g_object_unref(testbed);
    // A program killed by signal N returns 128 + N, so SIGTERM (15) gives 143. A normal exit
    // passes its code on; any other end gives 1.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
