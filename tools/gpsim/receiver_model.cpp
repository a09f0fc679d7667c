/*
 * Simulates the receiver's end of a packet link. Host bytes pass through decoder_ into frames.
 * onFrame checks the frame's speed, its integrity and the fault plan, then acknowledges or refuses
 * it and dispatches through packetHandlers_, with command packets going on to commandHandlers_.
 * Replies go either through send, which keeps them in unacknowledged_ so a refusal can repeat
 * them, or straight to emit. emit frames each reply and queues a Transmission, and takeDue hands
 * these out by time. The erase answer and the poll window wait in fields that nextEventMs reports
 * and tick fires.
 */
#include "tools/gpsim/receiver_model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace {

// Packet ids (Garmin link protocol L001 and the map transfer ids).
constexpr uint8_t pidAck = 0x06;
constexpr uint8_t pidCommand = 0x0A;
constexpr uint8_t pidXferComplete = 0x0C;
constexpr uint8_t pidDateTime = 0x0E;
constexpr uint8_t pidNakOld = 0x0F;
constexpr uint8_t pidNak = 0x15;
constexpr uint8_t pidRecords = 0x1B;
constexpr uint8_t pidMapData = 0x24;
constexpr uint8_t pidUnitId = 0x26;
constexpr uint8_t pidBurn = 0x2D;
constexpr uint8_t pidEraseDone = 0x4A;
constexpr uint8_t pidErase = 0x4B;
constexpr uint8_t pidGetFile = 0x59;
constexpr uint8_t pidFileData = 0x5A;
constexpr uint8_t pidFileInfo = 0x5B;
constexpr uint8_t pidFileRefused = 0x5C;
constexpr uint8_t pidSpeedRequest = 0x30;
constexpr uint8_t pidSpeedReply = 0x31;
constexpr uint8_t pidMemoryParameters = 0x5F;
constexpr uint8_t pidDeviceText = 0x6D;
constexpr uint8_t pidOfferedSpeeds = 0xFC;
constexpr uint8_t pidCapabilities = 0xFD;
constexpr uint8_t pidProductRequest = 0xFE;
constexpr uint8_t pidProductData = 0xFF;

// Command numbers carried by pidCommand (A010 and the map commands).
constexpr uint16_t cmdAbort = 0x00;
constexpr uint16_t cmdTransferTime = 0x05;
constexpr uint16_t cmdTransferWaypoints = 0x07;
constexpr uint16_t cmdAfterErase = 0x08;
constexpr uint16_t cmdTransferUnitId = 0x0E;
constexpr uint16_t cmdOfferedSpeeds = 0x39;
constexpr uint16_t cmdPoll = 0x3A;
constexpr uint16_t cmdMemoryParameters = 0x3F;

// A speed request for one of these is granted as asked; any other request gets the current line
// speed.
constexpr uint32_t standardSpeeds[] = {9600, 19200, 38400, 57600, 115200};
// send keeps only this many packets, so a refusal can repeat only one of the last 32 sent.
constexpr size_t unacknowledgedLimit = 32;

// A Get File request: 4 bytes, region, 12 bytes of 8.3 name, one byte.
constexpr size_t fileRequestSize = 19;
// Four bytes, then the region as 16 bits at offset 4, so the name runs from 6 to 17; 4 + 2 + 12 +
// 1 = 19.
constexpr size_t fileNameAt = 6;
constexpr size_t fileNameLength = 12;

// Little-endian: 0x1234 goes out as 34 12.
void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

void putText(std::vector<uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

uint16_t u16At(const std::vector<uint8_t>& b, size_t at)
{
    // Little-endian; the caller must make sure that at + 1 is in range.
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t u32At(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint32_t>(u16At(b, at)) | (static_cast<uint32_t>(u16At(b, at + 2)) << 16);
}

bool sameName(const std::string& a, const std::string& b)
{
    // Compares equal-length names without regard to case, so a fault list entry matches a
    // requested name whatever its case.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

std::string shownName(const std::string& name)
{
    return name.empty() ? "(directory)" : name;
}

bool isStandardSpeed(uint32_t speed)
{
    for (uint32_t s : standardSpeeds)
        if (s == speed)
            return true;
    return false;
}

}  // namespace

// Writes upper-case hex pairs separated by single spaces, sized exactly: three bytes give eight
// characters, such as 01 0A FF. An empty input takes the 0 branch, not size * 3 - 1.
std::string hexBytes(const std::vector<uint8_t>& bytes)
{
    // Every packet is logged before it is answered: this must be cheap.
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text(bytes.empty() ? 0 : bytes.size() * 3 - 1, ' ');
    for (size_t i = 0; i < bytes.size(); ++i) {
        text[3 * i] = digits[bytes[i] >> 4];
        text[3 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return text;
}

// flash_ is sized by flashSize, or by availableMemory when flashSize is 0. The table lambdas
// capture this, so they always act on the object that built them.
SimulatedReceiver::SimulatedReceiver(ReceiverConfig config, FaultPlan faults, Log log)
    : config_(std::move(config)), faults_(std::move(faults)), log_(std::move(log)), flash_(config_.flashSize != 0 ? config_.flashSize : config_.availableMemory)
{
    packetHandlers_[pidCommand] = [this](const wire::Packet& p, uint64_t now) { onCommand(p, now); };
    packetHandlers_[pidProductRequest] = [this](const wire::Packet& p, uint64_t now) { onProductRequest(p, now); };
    packetHandlers_[pidSpeedRequest] = [this](const wire::Packet& p, uint64_t now) { onSpeedRequest(p, now); };
    packetHandlers_[pidErase] = [this](const wire::Packet& p, uint64_t now) { onErase(p, now); };
    packetHandlers_[pidMapData] = [this](const wire::Packet& p, uint64_t now) { onMapData(p, now); };
    packetHandlers_[pidBurn] = [this](const wire::Packet& p, uint64_t now) { onBurnRequest(p, now); };
    packetHandlers_[pidGetFile] = [this](const wire::Packet& p, uint64_t now) { onFileRequest(p, now); };

    // Gates run before the acknowledgement. A gate that returns false turns the packet into a
    // refusal, and its handler never runs.
    packetGates_[pidMapData] = [this](const wire::Packet& p) { return takesMapData(p); };
    packetGates_[pidBurn] = [this](const wire::Packet&) {
        if (!faults_.refuseBurn)
            return true;
        log_("fault refusing burn");
        return false;
    };

    // These two commands are acknowledged but get no further answer.
    commandHandlers_[cmdAbort] = [](uint64_t) {};
    commandHandlers_[cmdAfterErase] = [](uint64_t) {};
    // Answers with the system clock's UTC time: month, day, year as 16 bits, hour as 16 bits,
    // minute, second.
    commandHandlers_[cmdTransferTime] = [this](uint64_t now) {
        const std::time_t t = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&t, &utc);
        std::vector<uint8_t> data{static_cast<uint8_t>(utc.tm_mon + 1), static_cast<uint8_t>(utc.tm_mday)};
        put16(data, static_cast<uint16_t>(utc.tm_year + 1900));
        put16(data, static_cast<uint16_t>(utc.tm_hour));
        data.push_back(static_cast<uint8_t>(utc.tm_min));
        data.push_back(static_cast<uint8_t>(utc.tm_sec));
        send({pidDateTime, data}, now);
    };
    commandHandlers_[cmdTransferUnitId] = [this](uint64_t now) {
        std::vector<uint8_t> data;
        put32(data, config_.unitId);
        send({pidUnitId, data}, now);
    };
    // Region and maximum map count as 16 bits each, then available memory as 32 bits. With the
    // figures withheld, the command is acknowledged but gets no answer.
    commandHandlers_[cmdMemoryParameters] = [this](uint64_t now) {
        if (!config_.sendMemoryFigures) {
            log_("memory figures withheld");
            return;
        }
        std::vector<uint8_t> data;
        put16(data, static_cast<uint16_t>(config_.memoryRegion));
        put16(data, config_.maxMaps);
        put32(data, config_.availableMemory);
        send({pidMemoryParameters, data}, now);
    };
    // Puts each offered speed as 32 bits, in config order. With answerSpeedQuery off, the command
    // is acknowledged but gets no answer.
    commandHandlers_[cmdOfferedSpeeds] = [this](uint64_t now) {
        if (!config_.answerSpeedQuery)
            return;
        std::vector<uint8_t> data;
        for (uint32_t speed : config_.offeredSpeeds)
            put32(data, speed);
        send({pidOfferedSpeeds, data}, now);
    };
    // A poll closes the window that switchLineSpeed opened, so tick will not fall back to 9600.
    // The note is logged only when a window was open.
    commandHandlers_[cmdPoll] = [this](uint64_t) {
        if (pollDeadlineMs_ != 0)
            log_("note link confirmed at " + std::to_string(lineSpeed_));
        pollDeadlineMs_ = 0;
    };
    // Enough of the waypoint protocol (A100) for a host to learn there are none.
    commandHandlers_[cmdTransferWaypoints] = [this](uint64_t now) {
        // A record count of zero, then a completion that names the waypoint command.
        send({pidRecords, {0x00, 0x00}}, now);
        send({pidXferComplete, {static_cast<uint8_t>(cmdTransferWaypoints), 0x00}}, now);
    };
}

// Feeds the decoder one byte at a time, so a frame is handled as soon as its last byte is in,
// before the rest of the buffer. A note is logged only when feeding a single byte raises the
// discarded count by more than 64.
void SimulatedReceiver::receive(const uint8_t* bytes, size_t count, uint32_t hostSpeed, uint64_t nowMs)
{
    for (size_t i = 0; i < count; ++i) {
        const size_t discardedBefore = decoder_.discarded();
        std::optional<wire::Frame> frame = decoder_.feed(bytes[i]);
        if (decoder_.discarded() != discardedBefore && decoder_.discarded() - discardedBefore > 64)
            log_("note dropped " + std::to_string(decoder_.discarded() - discardedBefore) + " bytes");
        if (frame)
            onFrame(*frame, hostSpeed, nowMs);
    }
}

void SimulatedReceiver::onFrame(const wire::Frame& frame, uint32_t hostSpeed, uint64_t nowMs)
{
    // A frame from a host set to another speed is dropped unanswered, because at the wrong speed
    // it would have been garbled. A hostSpeed of 0 means unknown and skips this check.
    if (hostSpeed != 0 && hostSpeed != lineSpeed_) {
        log_("garbled host at " + std::to_string(hostSpeed) + ", line at " + std::to_string(lineSpeed_) + ": " +
             hexBytes(frame.unstuffed));
        return;
    }
    // Silence is judged before this packet is answered, so a silentAfter of N answers N packets
    // and ignores everything after them.
    const bool silent = isSilent();
    if (frame.good && !frame.sizeMatches) {
        log_("note size byte " + std::to_string(frame.unstuffed[1]) + " for " +
             std::to_string(frame.packet.data.size()) + " data bytes");
    }
    // Frames that fail the checks are refused. A size-byte mismatch on its own refuses a frame
    // only under strictSize.
    if (!frame.good || (config_.strictSize && !frame.sizeMatches)) {
        log_("rx-bad " + hexBytes(frame.unstuffed));
        if (!silent)
            sendNak(nowMs);
        return;
    }
    const wire::Packet& packet = frame.packet;
    log_("rx " + hexBytes(std::vector<uint8_t>(frame.unstuffed.begin(), frame.unstuffed.end() - 1)));
    if (silent)
        return;

    // Acks are never counted or acknowledged. acknowledged removes the matching pending packet,
    // and an ack with no data counts as id 0.
    if (packet.id == pidAck) {
        const uint8_t acked = packet.data.empty() ? 0 : packet.data[0];
        // A repeated acknowledgement must not move a download on twice.
        if (acknowledged(acked) && download_ && acked == download_->awaitedAck)
            sendNextFilePacket(nowMs);
        return;
    }
    // A refusal resends the oldest pending packet and moves it to the back. Repeated refusals
    // therefore cycle through every pending packet instead of resending one.
    if (packet.id == pidNak || packet.id == pidNakOld) {
        if (unacknowledged_.empty()) {
            // Nothing awaits an acknowledgement: the refused frame was the
            // last one sent, an acknowledgement itself.
            if (!lastSent_) {
                log_("note refusal with nothing to send again");
                return;
            }
            emit(*lastSent_, nowMs);
            return;
        }
        wire::Packet again = unacknowledged_.front();
        unacknowledged_.pop_front();
        unacknowledged_.push_back(again);
        emit(again, nowMs);
        return;
    }

    // Only packets that are neither acks nor refusals are counted, gated and answered.
    ++packetsReceived_;
    // The count is already 1 at the first packet, so a nakPacket of 0 never matches. A resend of
    // the refused packet counts as the next number and is taken.
    if (packetsReceived_ == faults_.nakPacket) {
        log_("fault refusing packet " + std::to_string(packetsReceived_));
        sendNak(nowMs);
        return;
    }
    auto gate = packetGates_.find(packet.id);
    if (gate != packetGates_.end() && !gate->second(packet)) {
        sendNak(nowMs);
        return;
    }
    // The ack is queued before the handler runs, so any reply frames follow it on the wire.
    ++packetsAnswered_;
    sendAck(packet.id, nowMs);
    auto handler = packetHandlers_.find(packet.id);
    if (handler != packetHandlers_.end())
        handler->second(packet, nowMs);
}

void SimulatedReceiver::onCommand(const wire::Packet& packet, uint64_t nowMs)
{
    // A command shorter than two bytes, or a command number with no handler, gets no answer beyond
    // the ack already queued.
    if (packet.data.size() < 2)
        return;
    const uint16_t command = static_cast<uint16_t>(packet.data[0] | (packet.data[1] << 8));
    auto handler = commandHandlers_.find(command);
    if (handler != commandHandlers_.end())
        handler->second(nowMs);
}

void SimulatedReceiver::onProductRequest(const wire::Packet&, uint64_t nowMs)
{
    // Product id and software version as 16 bits each, then two zero-terminated strings.
    std::vector<uint8_t> product;
    put16(product, static_cast<uint16_t>(config_.productId));
    put16(product, static_cast<uint16_t>(config_.softwareVersion));
    putText(product, config_.description);
    putText(product, "gpsim simulated receiver");
    send({pidProductData, product}, nowMs);

    // Each capability entry is three bytes: a tag letter, then a 16-bit number. A900 is listed
    // only with mapSupport.
    if (config_.sendCapabilities) {
        std::vector<uint8_t> caps;
        const auto entry = [&caps](char tag, uint16_t number) {
            caps.push_back(static_cast<uint8_t>(tag));
            put16(caps, number);
        };
        entry('P', 0);
        entry('L', 1);
        entry('A', 10);
        entry('A', 100);
        entry('D', 108);
        entry('A', 600);
        entry('D', 600);
        if (config_.mapSupport)
            entry('A', 900);
        send({pidCapabilities, caps}, nowMs);
    }
    if (!config_.deviceText.empty()) {
        // The host prints all but the last six bytes the size counts.
        std::vector<uint8_t> text(config_.deviceText.begin(), config_.deviceText.end());
        text.resize(text.size() + 6, 0);
        send({pidDeviceText, text}, nowMs);
    }
}

// Drops any download in progress. An eraseAnswerId of 0 or more keeps the flash and answers with
// that id. Otherwise the flash is erased at once, and pidEraseDone follows unless eraseSilent is
// set.
void SimulatedReceiver::onErase(const wire::Packet& packet, uint64_t nowMs)
{
    const uint16_t region = packet.data.size() >= 2 ? u16At(packet.data, 0) : 0;
    std::vector<uint8_t> data;
    put16(data, region);
    download_.reset();
    if (faults_.eraseAnswerId >= 0) {
        char id[8];
        std::snprintf(id, sizeof id, "%02X", faults_.eraseAnswerId);
        log_(std::string("fault answering erase with ") + id + ", flash kept");
        // The answer waits for tick, so the ack goes out first and the answer eraseDelayMs later.
        eraseAnswer_ = PendingPacket{nowMs + config_.eraseDelayMs, {static_cast<uint8_t>(faults_.eraseAnswerId), data}};
        return;
    }
    flash_.erase();
    log_("erase start region " + std::to_string(region));
    if (faults_.eraseSilent) {
        log_("fault erase never completes");
        return;
    }
    eraseAnswer_ = PendingPacket{nowMs + config_.eraseDelayMs, {pidEraseDone, data}};
}

// Runs as the gate before the ack and counts every map data packet, refused ones included. With
// refuseRecord 3 and refuseRecordTimes 2, the 3rd and 4th packets are refused, so a record first
// refused as the 3rd packet is refused again when resent as the 4th.
bool SimulatedReceiver::takesMapData(const wire::Packet& packet)
{
    ++mapDataReceived_;
    if (faults_.refuseRecord > 0 && mapDataReceived_ >= faults_.refuseRecord &&
        mapDataReceived_ - faults_.refuseRecord < faults_.refuseRecordTimes) {
        log_("fault refusing record " + std::to_string(mapDataReceived_));
        return false;
    }
    if (packet.data.size() < 4) {
        log_("record refused: " + std::to_string(packet.data.size()) + " bytes, no address");
        return false;
    }
    const uint32_t address = u32At(packet.data, 0);
    const size_t count = packet.data.size() - 4;
    // The test is split in two so that address + count cannot overflow. A 10-byte record at size -
    // 10 fits; at size - 9 it does not.
    if (count > flash_.size() || address > flash_.size() - count) {
        log_("record refused: " + std::to_string(count) + " bytes at " + std::to_string(address) +
             " beyond the flash of " + std::to_string(flash_.size()));
        return false;
    }
    return true;
}

void SimulatedReceiver::onMapData(const wire::Packet& packet, uint64_t)
{
    // The gate has already checked that there are at least 4 bytes and that the record fits in the
    // flash.
    const uint32_t address = u32At(packet.data, 0);
    const size_t count = packet.data.size() - 4;
    if (count % 2 != 0)
        log_("note record of odd length " + std::to_string(count) + " at " + std::to_string(address));
    flash_.write(address, packet.data.data() + 4, count);
}

void SimulatedReceiver::onBurnRequest(const wire::Packet& packet, uint64_t)
{
    const uint16_t region = packet.data.size() >= 2 ? u16At(packet.data, 0) : 0;
    log_("burn region " + std::to_string(region));
    // The acknowledgement went out at the old speed; afterwards the receiver
    // listens at 9600 without saying so.
    if (lineSpeed_ != 9600)
        log_("speed " + std::to_string(lineSpeed_) + " -> 9600");
    lineSpeed_ = 9600;
    // Closing the poll window here stops tick from changing the speed again after the burn.
    pollDeadlineMs_ = 0;
    if (burnListener_)
        burnListener_();
}

void SimulatedReceiver::onFileRequest(const wire::Packet& packet, uint64_t nowMs)
{
    // With busyRefusesFileRequests, a request during a download is refused and the download
    // carries on. Otherwise the new request replaces the download.
    if (download_ && config_.busyRefusesFileRequests) {
        log_("file request refused: " + download_->name + " is still going out");
        send({pidFileRefused, {0x00, 0x00}}, nowMs);
        return;
    }
    download_.reset();
    // Whatever is left of an earlier download is not sent again.
    std::erase_if(unacknowledged_, [](const wire::Packet& p) { return p.id == pidFileInfo || p.id == pidFileData; });
    const auto refuse = [&](const std::string& why) {
        log_(why);
        send({pidFileRefused, {0x00, 0x00}}, nowMs);
    };
    if (packet.data.size() != fileRequestSize) {
        refuse("file request refused: " + std::to_string(packet.data.size()) + " bytes");
        return;
    }
    const uint16_t region = u16At(packet.data, 4);
    const auto nameStart = packet.data.begin() + fileNameAt;
    // The name ends at the first zero byte within the 12, or takes all 12.
    const std::string name(nameStart, std::find(nameStart, nameStart + fileNameLength, 0));
    const std::string shown = shownName(name);
    if (region != static_cast<uint16_t>(config_.memoryRegion)) {
        refuse("file " + shown + " refused: region " + std::to_string(region) + " is not " +
               std::to_string(config_.memoryRegion));
        return;
    }
    for (const std::string& refused : faults_.refuseFiles) {
        if (sameName(refused, name)) {
            refuse("file " + shown + " refused: fault");
            return;
        }
    }
    std::optional<std::vector<uint8_t>> bytes = readImageFile(flash_, name, config_.firstOfTwice);
    if (!bytes) {
        refuse("file " + shown + " refused: not in the flash");
        return;
    }
    if (!faults_.cutFile.empty() && sameName(faults_.cutFile, name) && bytes->size() > faults_.cutFileBytes) {
        log_("fault file " + shown + " cut to " + std::to_string(faults_.cutFileBytes) + " bytes");
        bytes->resize(faults_.cutFileBytes);
    }
    Download d;
    d.name = shown;
    // Rounds up: at 250 bytes a packet, 1000 bytes give 4 packets and 1001 give 5. An empty file
    // gives 0.
    d.packets = (bytes->size() + config_.fileBytesPerPacket - 1) / config_.fileBytesPerPacket;
    if (d.packets > UINT32_MAX) {
        refuse("file " + shown + " refused: " + std::to_string(bytes->size()) + " bytes, more than a download counts");
        return;
    }
    // With a 16-bit count, only the low 16 bits are kept. A file of 65537 packets is announced as
    // 1, and only one packet is sent.
    if (config_.fileCountBytes == 2 && d.packets > UINT16_MAX) {
        log_("note file " + shown + ": " + std::to_string(d.packets) + " packets, counted in 16 bits");
        d.packets &= UINT16_MAX;
    }
    d.bytes = std::move(*bytes);
    if (faults_.breakSequencePacket > 0 && sameName(faults_.breakSequenceFile, name))
        d.brokenPacket = static_cast<size_t>(faults_.breakSequencePacket);
    if (faults_.stopFileAfterPackets > 0 && sameName(faults_.stopFile, name))
        d.stopAfter = faults_.stopFileAfterPackets;
    // The first data packet goes out on the ack of the file info.
    d.awaitedAck = pidFileInfo;
    log_("file " + shown + ": " + std::to_string(d.packets) + " packets");
    std::vector<uint8_t> info;
    if (config_.fileCountBytes == 2)
        put16(info, static_cast<uint16_t>(d.packets));
    else
        put32(info, static_cast<uint32_t>(d.packets));
    send({pidFileInfo, info}, nowMs);
    // A zero-packet file is only announced; no download is kept to act on acks.
    if (d.packets > 0)
        download_ = std::move(d);
}

// Runs on each awaited ack. The download ends on the ack of the last packet, not when that packet
// is sent.
void SimulatedReceiver::sendNextFilePacket(uint64_t nowMs)
{
    Download& d = *download_;
    if (d.next == d.packets) {
        log_("file " + d.name + " sent");
        download_.reset();
        return;
    }
    if (d.stopAfter != 0 && d.next == d.stopAfter) {
        log_("fault file " + d.name + " stops after " + std::to_string(d.next) + " packets");
        download_.reset();
        return;
    }
    size_t sequence = d.next;
    // From the broken packet on, sequence numbers run one ahead. With brokenPacket 3, packets 1
    // and 2 carry 0 and 1, and packets 3 and 4 carry 3 and 4.
    if (d.brokenPacket != 0 && d.next + 1 >= d.brokenPacket) {
        if (d.next + 1 == d.brokenPacket)
            log_("fault sequence number of packet " + std::to_string(d.brokenPacket) + " of file " + d.name);
        ++sequence;
    }
    const size_t at = d.next * config_.fileBytesPerPacket;
    const size_t n = std::min(config_.fileBytesPerPacket, d.bytes.size() - at);
    // The sequence byte wraps, so the packet at index 256 carries 0.
    std::vector<uint8_t> data{static_cast<uint8_t>(sequence)};
    data.insert(data.end(), d.bytes.begin() + static_cast<long>(at), d.bytes.begin() + static_cast<long>(at + n));
    ++d.next;
    d.awaitedAck = pidFileData;
    send({pidFileData, data}, nowMs);
}

bool SimulatedReceiver::isSilent() const
{
    return faults_.silent || (faults_.silentAfter > 0 && packetsAnswered_ >= faults_.silentAfter);
}

// Removes only the first pending packet with that id, and reports whether there was one.
bool SimulatedReceiver::acknowledged(uint8_t id)
{
    auto it = std::find_if(unacknowledged_.begin(), unacknowledged_.end(),
                           [id](const wire::Packet& p) { return p.id == id; });
    if (it == unacknowledged_.end())
        return false;
    unacknowledged_.erase(it);
    return true;
}

// The erase answer is left out while silent, because tick does not send it then. Queued frames
// count from the earliest start time among them.
std::optional<uint64_t> SimulatedReceiver::nextEventMs() const
{
    std::optional<uint64_t> next;
    const auto consider = [&next](uint64_t at) { next = next ? std::min(*next, at) : at; };
    if (eraseAnswer_ && !isSilent())
        consider(eraseAnswer_->atMs);
    if (pollDeadlineMs_ != 0)
        consider(pollDeadlineMs_);
    if (!outgoing_.empty())
        consider(outgoing_.front().notBeforeMs);
    return next;
}

void SimulatedReceiver::onSpeedRequest(const wire::Packet& packet, uint64_t nowMs)
{
    if (packet.data.size() != 4)
        return;
    const uint32_t asked = static_cast<uint32_t>(packet.data[0]) | (static_cast<uint32_t>(packet.data[1]) << 8) |
                           (static_cast<uint32_t>(packet.data[2]) << 16) |
                           (static_cast<uint32_t>(packet.data[3]) << 24);
    // A speed outside the standard list is answered with the current speed, and the line still
    // switches to it, which reopens the poll window.
    const uint32_t granted = isStandardSpeed(asked) ? asked : lineSpeed_;
    std::vector<uint8_t> reply;
    put32(reply, granted);
    // Not kept for a repeat: the line switches right after the reply, so its
    // acknowledgement comes at the old speed and is never understood. Kept,
    // it would be the packet a later refusal sends again.
    emit({pidSpeedReply, reply}, nowMs);
    // The reply is queued at the old speed before lineSpeed_ changes. Only frames emitted after
    // this call use the new speed.
    switchLineSpeed(granted, nowMs);
}

void SimulatedReceiver::switchLineSpeed(uint32_t speed, uint64_t nowMs)
{
    log_("speed " + std::to_string(lineSpeed_) + " -> " + std::to_string(speed));
    lineSpeed_ = speed;
    // If no poll command arrives by this time, tick falls back to 9600.
    pollDeadlineMs_ = nowMs + pollWindowMs;
}

void SimulatedReceiver::tick(uint64_t nowMs)
{
    // The erase answer goes through send, so it waits for an ack and can be repeated. While silent
    // it stays pending.
    if (eraseAnswer_ && nowMs >= eraseAnswer_->atMs && !isSilent()) {
        const wire::Packet answer = std::move(eraseAnswer_->packet);
        eraseAnswer_.reset();
        if (answer.id == pidEraseDone)
            log_("erase done region " + std::to_string(u16At(answer.data, 0)));
        send(answer, nowMs);
    }
    if (pollDeadlineMs_ != 0 && nowMs >= pollDeadlineMs_) {
        pollDeadlineMs_ = 0;
        if (lineSpeed_ != 9600) {
            log_("note no poll within 2 s, back to 9600");
            lineSpeed_ = 9600;
        }
    }
}

// Resets the link for the next host: the decoder, the download, the pending repeats and the poll
// window. flash_, the counters, lastSent_, queued transmissions and any erase answer are kept.
void SimulatedReceiver::hostGone()
{
    decoder_.reset();
    download_.reset();
    unacknowledged_.clear();
    pollDeadlineMs_ = 0;
    if (lineSpeed_ != 9600)
        log_("note host gone, back to 9600");
    lineSpeed_ = 9600;
}

void SimulatedReceiver::send(const wire::Packet& packet, uint64_t atMs)
{
    // Once more than 32 packets are pending, the oldest drops out and can no longer be repeated.
    unacknowledged_.push_back(packet);
    if (unacknowledged_.size() > unacknowledgedLimit)
        unacknowledged_.pop_front();
    emit(packet, atMs);
}

void SimulatedReceiver::sendAck(uint8_t id, uint64_t atMs)
{
    emit({pidAck, {id, 0x00}}, atMs);
}

void SimulatedReceiver::sendNak(uint64_t atMs)
{
    emit({pidNak, {0xFF, 0x00}}, atMs);
}

// Counts every frame, acks, refusals and repeats included, so fault frame numbers count them all.
// Each Transmission takes the line speed in force when it is emitted.
void SimulatedReceiver::emit(const wire::Packet& packet, uint64_t atMs)
{
    ++framesSent_;
    Transmission t;
    t.lineSpeed = lineSpeed_;
    t.notBeforeMs = atMs;
    // The noise goes in front of the frame, in the same Transmission and at the same speed.
    if (framesSent_ == faults_.noiseBeforeFrame) {
        log_("fault noise before frame " + std::to_string(framesSent_));
        for (size_t i = 0; i < faults_.noiseBytes; ++i)
            t.bytes.push_back(static_cast<uint8_t>(i % 2 == 0 ? 0x55 : 0xAA));
    }
    if (framesSent_ == faults_.overlongBeforeFrame) {
        log_("fault over-long frame before frame " + std::to_string(framesSent_));
        // A DLE, 600 filler bytes and a closing DLE ETX go ahead of the real frame.
        t.bytes.push_back(wire::DLE);
        t.bytes.insert(t.bytes.end(), 600, 0x55);
        t.bytes.push_back(wire::DLE);
        t.bytes.push_back(wire::ETX);
    }
    uint8_t checksumDelta = 0;
    if (framesSent_ == faults_.corruptFrame) {
        log_("fault corrupt checksum of frame " + std::to_string(framesSent_));
        checksumDelta = 1;
    }
    const std::vector<uint8_t> frame = wire::encode(packet, checksumDelta);
    t.bytes.insert(t.bytes.end(), frame.begin(), frame.end());

    std::vector<uint8_t> logged{packet.id, static_cast<uint8_t>(packet.data.size())};
    logged.insert(logged.end(), packet.data.begin(), packet.data.end());
    log_("tx " + hexBytes(logged));
    // lastSent_ includes acks and refusals; it is what a refusal repeats when nothing is pending.
    lastSent_ = packet;
    outgoing_.push_back(std::move(t));
}

// Frames are handed out in queue order, stopping at the first one not yet due, so a frame queued
// later never overtakes an earlier one.
std::vector<Transmission> SimulatedReceiver::takeDue(uint64_t nowMs)
{
    std::vector<Transmission> due;
    while (!outgoing_.empty() && outgoing_.front().notBeforeMs <= nowMs) {
        due.push_back(std::move(outgoing_.front()));
        outgoing_.pop_front();
    }
    return due;
}
