#pragma once
// In-process device emulator on a pseudo-terminal, for tests and demos.
//
// The emulator opens a pty pair, makes the slave raw, keeps its own slave descriptor open for
// its whole life (so a close by the program is never a hang-up) and points a link
// `<portFolder>/COM<comPort>` at the slave. It answers the device's text commands, hands out
// binary sample blocks (format 1 or 2), runs the firmware update protocol and restarts like
// the real device: the pty goes away (the program sees a hang-up) and a new one appears under
// the same link after a delay.
//
// Samples: the value of every sample is a pure function of (channel, sample index), where the
// index counts the decoded samples the emulator has sent on that channel (a gap of n missing
// samples counts n). Like a device, it sends each sample once, whatever happens to it on the
// way: a block the program must refuse for its bytes (wrong last byte, wrong format byte, cut
// short) advances the index as any block does, and its samples are lost (`t_block::refused`).
// Replies that carry no sample the device took (an error text, a count above 2048, a flood of
// gaps) leave the index where it was.
//
// Buffer: a channel keeps at most `bufferCapacity` samples not yet sent; beyond that it drops
// its oldest ones without saying so (samplesDropped counts them), as a device does.
//
// Line: replies go out in order. A USB serial adapter between device and program can be
// modelled (t_adapter): it holds the bytes that do not fill a packet until its latency timer
// runs out, and now and then delivers a reply in two parts.
//
// Channels: 0 is the current, 1 to 3 are voltage 0 to 2 (":READ:VOLB 0" to ":READ:VOLB 2").
//
// Going away (unplug, hang-up fault, restart after "*RST" or an update): the emulator first lets
// the program read what was already sent (up to 0.5 s), then closes the pty and removes the
// link; a restart makes a new pty and points the link at it after the configured delay.
//
// A pty queues only about 4 KB: a longer reply is finished only as the program reads it, so
// the rest of a block the program refused may still arrive after its input flush.
//
// Scheduling: a device never pauses in the middle of a reply, so the emulator's threads take
// real-time scheduling where the system allows it, else the highest priority allowed (and say
// so on standard error when neither is granted). Should a thread still be kept off the CPU in
// the middle of a reply for longer than the host's read time-out, the emulator logs a stall:
// a block the program gave up then is the emulator's loss, not the program's.
//
// Thread safety: every public member may be called from any thread while the emulator runs.

#include <JUX/defines.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace emulator {

constexpr int c_numberOfChannels = 4;
constexpr uint32 c_entriesMax = 2048;
constexpr uint8 c_ack = 0xA5;
constexpr uint8 c_nack = 0xC3;

// What "*IDN?" answers: "<model> SW <softwareVersion> HW <hardwareVersion> SN <serialNumber>".
struct t_identity {
    std::string model = "ZAV2-S";
    std::string softwareVersion = "V2.1"; // "V<major>.<minor>"; V1.0 and below select format 1
    std::string hardwareVersion = "V1.3";
    std::string serialNumber = "SN0123456789AB";
};

// Marker pattern of the sample sequence; fixed for the emulator's life since it is part of the
// value function. Index s (per channel) is
//   missing (part of a gap) when gapEvery > 0 and s % gapEvery >= gapEvery - gapLength,
//   invalid when not missing, invalidEvery > 0 and s % invalidEvery == invalidEvery - 1,
//   a value otherwise.
// Consecutive missing samples of one block go out as one gap entry (split at 65535).
struct t_signal {
    uint32 gapEvery = 0;
    uint32 gapLength = 0;
    uint32 invalidEvery = 0;
    // Above 0: instead of the test pattern, a signal like a real measurement (a board that
    // sleeps and wakes once a second), whose time runs at this many samples per second.
    double demoRate = 0;
};

// What a fault rule does to the reply of the command it matches.
enum class e_action {
    REPLY,             // text commands: reply `text` (the line end is added) instead
    SILENCE,           // no reply at all
    HALF,              // send the first half of the reply (a text line loses its line feed)
    DELAY,             // send the normal reply `value` ms late
    CRLF,              // end the text reply with "\r\n"
    WRONG_LAST_BYTE,   // blocks: last byte 0x0D instead of the line feed
    WRONG_FORMAT_BYTE, // format 2 blocks: format byte 3 instead of 2
    COUNT_ABOVE_MAX,   // blocks: header count `value` (2049 when 0) and that many entries
    ADC_ERROR,         // blocks: "ADC Error." and a line feed in place of the count
    INTERNAL_ERROR,    // blocks: "Internal Error." and a line feed in place of the count
    GAP_FLOOD,         // blocks: 2048 well-formed entries, each a gap of `value` missing
                       // samples (65535 when 0); far more than the device can have taken
    GAP_CLAIM,         // format 2 blocks: the samples as usual, then `value` gaps (10 when 0)
                       // of 65535 missing samples that the device never took; only the
                       // block's own samples advance the index
    HANGUP,            // unplug the device on receiving the command (no reply)
    STALL,             // blocks: the first half at once, the rest `value` ms later; the block
                       // counts as sent (a program that gives it up loses its samples)
    HOLD,              // the normal reply, but from this command on every reply is held for
                       // `value` ms, then all are sent in order, the last of them
                       // `pauseBeforeLast_ms` after the others
};

// A fault rule matches a command by its exact text (without the line feed), e.g. "*IDN?",
// ":MEAS:TEMP", ":READ:CURB", ":READ:VOLB 1". The first rule that matches and has
// applications left decides; `times` counts down (-1: for ever). So two rules for "*IDN?",
// the first with a six-word REPLY and times 1, give one malformed reply and then good ones.
// A periodic rule (`every` above 1) is due only for the matching commands n, counted from 0
// since the rules were set, with n % every == phase; a rule that is not due lets the next
// matching rule decide. So rules of one command with the same `every` and different phases
// take turns.
struct t_rule {
    std::string command;
    e_action action = e_action::REPLY;
    std::string text;
    uint32 value = 0;
    int times = -1;
    uint32 every = 0;
    uint32 phase = 0;
    uint32 pauseBeforeLast_ms = 0; // HOLD only
    uint64_t seen = 0;             // matching commands so far; kept by the emulator
};

struct t_faults {
    std::vector<t_rule> rules;
    bool crlf = false;             // every text reply ends with "\r\n"
    int64_t hangupAfter_ms = -1;   // unplug this long after the faults were set (start()); -1 off
    int64_t hangupAfterBytes = -1; // unplug once this many bytes have been written since then
    int64_t replugAfter_ms = -1;   // come back this long after an unplug; -1 stay away
};

// Behaviour of the update protocol (":DEVI:UPDA <size> <crc>").
struct t_update {
    bool answer = true;               // false: no reply to the update command
    std::string readyReply = "Ready"; // the line sent when answering
    uint32 nackBlock = 0;             // 1-based block answered with NACK; 0 none
    uint32 silentBlock = 0;           // 1-based block left without answer; 0 none
    bool verdictReject = false;       // NACK after the last block even for a good image
    std::string newSoftwareVersion;   // identity after a good update; empty keeps it
    std::string newModel;             // likewise for the model
    int64_t restartDelay_ms = 300;    // pty gone this long after the verdict; -1 never back
};

// A USB serial adapter on the line (all zero: none). Its chip passes the bytes it receives on
// in packets of c_adapterPacket bytes: the bytes of a reply that do not fill a whole packet wait
// until its latency timer runs out. Every `splitEvery`-th reply (counting every reply from 1)
// comes in two parts, its second half `split_ms` after the first.
constexpr uint32 c_adapterPacket = 62;
struct t_adapter {
    uint32 latency_ms = 0;
    uint32 splitEvery = 0;
    uint32 split_ms = 0;
};

struct t_options {
    std::string portFolder; // folder of the link; empty: no link
    uint32 comPort = 200;   // link name "COM<comPort>"
    t_identity identity;
    uint32 acceptBaud = 0; // 0: answer at any speed; else ignore commands unless the
                           // program's port is set to exactly this rate
    bool pacing = true;    // pace output to the port speed, 10 bits per byte
    int format = 0; // 0: from identity.softwareVersion (above V1.0: 2; a REPLY rule on "*IDN?"
                    // does not change it), or 1 / 2
    double sampleRate = 0;            // samples per second per channel; 0: nominal rate
    bool autoGenerate = true;         // false: samples only come from addSamples()
    uint32 bufferCapacity = 1u << 20; // pending samples kept per channel (oldest dropped)
    std::string powerMode = "VLP";
    std::string osr = "16384";
    std::string minimumChannel = "0";
    int64_t resetDelay_ms = 300; // "*RST": pty gone this long; -1 never back
    bool ignoreReset = false; // "*RST" is received but changes nothing: no restart, settings kept
    // Not empty: another device answers after "*RST", the same model and versions with this
    // serial number word.
    std::string serialNumberAfterReset;
    t_signal signal;
    t_faults faults;
    t_update update;
    int64_t stallLimit_ms = 100; // the host's read time-out: a longer wait in a reply is a stall
    t_adapter adapter;
};

// One sample block the emulator has sent, as encoded before a fault changed it; error texts,
// oversized counts and silenced block commands are not listed.
struct t_block {
    int channel = 0;
    int format = 2;
    uint64_t firstSample = 0; // index of its first decoded sample
    uint32 samples = 0;       // decoded samples it carries (gaps expanded)
    uint32 entries = 0;       // the header count
    bool counted = true;      // false: it carried no sample the device took (a flood of gaps);
                              // the index did not advance
    // Its bytes were changed so that the program must refuse it (wrong last byte, wrong format
    // byte, cut short): its samples were sent once and are lost. A program keeps them as
    // missing samples at their place where it can tell their number.
    bool refused = false;
    bool cut = false;        // refused because it was cut short: its number of samples is not known
    uint64_t firstTaken = 0; // index of its first sample among all the device has taken
    uint64_t reply = 0;      // number of the reply that carried it (every reply counts, from 1)
    bool stalled = false;    // the emulator stalled in the middle of that reply
    double lateBy = 0; // its command had reached the emulator at most this many seconds before
                       // the samples were taken out of the buffer
};

// A change of the sampling rate as the emulator carried it out: a power mode or oversampling
// command, a reset, setSampleRate. A busy machine delays it behind its command, which a device
// carries out at once; `lateBy` says by how much at most.
struct t_rateChange {
    double at = 0;           // seconds since start() from which samples were taken at the new rate
    double rate = 0;         // samples per second from then on
    uint64_t firstTaken = 0; // index, among all samples taken, of the first at the new rate
    uint64_t afterReply = 0; // replies handed out before it (blocks with a higher `reply` follow)
    double lateBy = 0;       // its command had reached the emulator at most this many seconds
                             // earlier (0: no command)
};

// The emulator was kept off the CPU in the middle of reply number `reply` for `length` beyond
// its own schedule, more than the stall limit.
struct t_stall {
    uint64_t reply = 0;
    std::chrono::milliseconds length{0};
};

enum class e_scheduling { REAL_TIME, RAISED, NORMAL };

// The float the program must decode for sample `index` of `channel` (NaN, bit pattern
// 0x7FC00000, for missing and invalid samples). Same arithmetic as the program's decoder:
// int16 word times the single-precision scale factor, in single precision.
float expectedSample(const t_signal& signal, int channel, uint64_t index);

// Nominal rate of the device settings: 8192000 / ((3 * osr + 2) * 2 * p), p = 1 "HR", 2 "LP",
// 4 otherwise; an OSR that does not read as a number counts as 16384.
double nominalRate(const std::string& osr, const std::string& powerMode);

// CRC-32 (IEEE 802.3) as the update command announces it.
uint32 crc32(const std::vector<uint8>& data);

class Emulator {
public:
    explicit Emulator(t_options options);
    ~Emulator(); // stops and removes the link
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Creates the pty and the link and starts the threads; false (with a message in
    // lastError()) when the pty or the link cannot be made.
    bool start();
    void stop();
    std::string lastError() const;

    // Current slave path ("/dev/pts/N"); empty while the device is unplugged or restarting.
    std::string ptyPath() const;
    // "<portFolder>/COM<comPort>"; empty without a port folder.
    std::string linkPath() const;
    // True while a pty is present.
    bool plugged() const;
    // Number of times the pty went away and came back (resets, updates, replugs).
    uint32 restarts() const;
    // Waits until plugged() equals `present`; false on time-out.
    bool waitPlugged(bool present, std::chrono::milliseconds timeout) const;

    // Device settings as ":SETT:GPWR", ":SETT:GOSR" and ":CHAN:MGET" report them.
    std::string powerMode() const;
    std::string osr() const;
    std::string minimumChannel() const;
    t_identity identity() const;
    // The block format used for the next block (1 or 2).
    int format() const;
    // Speed the program's port is set to (read from the pty), 0 when unknown.
    uint32 portBaud() const;

    // Run-time changes.
    void setIdentity(const t_identity& identity);
    void setFaults(const t_faults& faults); // re-bases the hang-up time and byte count
    void setUpdate(const t_update& update);
    void setAcceptBaud(uint32 baud);
    void setPacing(bool on);
    void setFormat(int format);
    void setSampleRate(double samplesPerSecond);

    // Unplug (the program sees a hang-up, the link goes) and plug in again (new pty).
    void unplug();
    void replug();

    // The command lines received (without the line feed), in order, the latest 100000 of
    // them; commandCount counts them all. Update blocks are not
    // listed. Commands ignored at a wrong baud rate are listed with the prefix "(ignored) ".
    std::vector<std::string> commands() const;
    size_t commandCount(const std::string& command) const;
    // Waits until `command` has been received at least `count` times; false on time-out.
    bool waitForCommand(const std::string& command, size_t count,
                        std::chrono::milliseconds timeout) const;

    // Samples: add `count` pending samples to every channel (with or without autoGenerate).
    void addSamples(uint32 count);
    // Pending samples of a channel (generated, not yet sent).
    uint64_t samplesPending(int channel) const;
    // Decoded samples sent so far on a channel (counted blocks only, refused ones included).
    uint64_t samplesSent(int channel) const;
    // Samples the channel's full buffer dropped, oldest first, before they could be sent, since
    // the buffer was last cleared (":BUFF:ERAS", a restart) or start().
    uint64_t samplesDropped(int channel) const;
    // The refused blocks (t_block::refused), the latest 100000, in the order sent.
    std::vector<t_block> refusedBlocks() const;
    float expectedSample(int channel, uint64_t index) const;
    std::vector<t_block> blocks() const;
    // Seconds since start() at which samples first to first + count - 1 of a channel (indices
    // as samplesSent counts them) were taken, from the rate in force at that moment; NaN for a
    // sample not sent in a counted block or not generated at a rate (added by hand).
    std::vector<double> takenTimes(int channel, uint64_t first, uint64_t count) const;
    // The rate changes carried out since start(), in order (the latest 100000).
    std::vector<t_rateChange> rateChanges() const;
    // Stalls in the middle of a reply (the latest 10000), and the threads' scheduling (the
    // lesser of the two; after start(), it waits until both threads have asked for theirs, a few
    // seconds at most: a thread that has not asked by then counts as NORMAL).
    std::vector<t_stall> stalls() const;
    e_scheduling scheduling() const;

    // The image of the last update that passed its checks (empty before).
    std::vector<uint8> receivedImage() const;
    // Result of the last update: "" none yet, "ok", "nack <k>", "silent <k>", "bad sum <k>",
    // "rejected", "aborted".
    std::string updateResult() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace emulator
