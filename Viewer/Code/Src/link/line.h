#pragma once

// The line to the device: every exchange goes through here. A command is sent, its reply
// received within a budget, or the exchange is given up. A reply that was given up may still
// come, so the line then owes it: until every owed reply has come (or the device has plainly
// dropped it), nothing else is sent, and nothing received is taken as another command's reply.
// Once the device has identified itself, the line is brought back in step by asking "*IDN?" and
// reading up to that known reply (the device answers in order); before that, and while the
// device speaks its updater's protocol, by draining the input until it is quiet. A block reply
// that arrives whole while the line is brought back in step is kept as its channel's samples.
//
// Locking: serialMutex is held for each whole exchange and is not recursive. flushInput,
// rxExactly and waitForByte take no lock (their callers hold it); query, readBinaryCurrent,
// readBinaryVoltage and Line's exchanges take it themselves, so a holder of serialMutex never
// calls them. Lock order: dataUpdaterMutex before serialMutex.

#include "sampleBlocks.h"

#include <JUX/defines.h>
#include <JUX/serial.h>

#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

extern std::mutex serialMutex;

// Drops whatever input is waiting (at most 100 rounds), appending it to `dropped` when given.
// Caller holds serialMutex.
void flushInput(JUX::Serial& serial, std::vector<uint8>* dropped = nullptr);
// Reads up to numberOfBytes within a budget of 10 bit times at 921600 baud per byte plus 0.3 s.
// Bytes already waiting are always taken: a caller kept off the CPU past the budget does not
// give up a reply that came in time. Caller holds serialMutex.
std::vector<uint8> rxExactly(JUX::Serial& serial, uint32 numberOfBytes);
// The next byte (0 to 255), or -1 when none came within timeout_s. Caller holds serialMutex.
int waitForByte(JUX::Serial& serial, double timeout_s);

// What became of a text exchange.
struct t_textReply {
    bool sent = false;     // false: the line owed a reply that did not come; nothing was sent
    bool answered = false; // the reply line came within its time-out
    std::string text;      // the reply without its line feed
    std::chrono::steady_clock::time_point sentAt{}; // the command went out
};

// Channels as the acquisition numbers them: 0 the current, 1 to 3 voltage 0 to 2.
inline constexpr uint32 c_blockChannels = 4;

class Line {
public:
    // A newly opened port: nothing is owed on it, and its step is kept by draining.
    void adopt(JUX::Serial& port);
    // From now on `idnReply`, the device's identification, brings the line back in step.
    void identified(JUX::Serial& port, const std::string& idnReply);
    // The device is about to speak its updater's protocol: every owed reply must have come first
    // (false when it did not), and from then on the line is kept in step by draining. Caller
    // holds serialMutex.
    bool leaveForUpdater(JUX::Serial& port);

    // The lone line feed that wakes the device, then its answer, if any, dropped after 50 ms.
    // Takes serialMutex.
    void wake(JUX::Serial& port);
    // Sends `text` and a line feed, and with `wait` reads the reply line within timeout_s. A
    // reply already waiting when the time-out has passed is still taken; a later one is owed.
    // Takes serialMutex.
    t_textReply exchange(JUX::Serial& port, const std::string& text, bool wait, double timeout_s);
    // One block of `channel`, whose gaps may claim at most `samplesMax` samples in all. A block
    // whose exchange was given up is owed: if it arrives whole later, it is kept for
    // takeLateBlock. Takes serialMutex.
    t_blockReply readBlock(JUX::Serial& port, uint32 channel, uint64 samplesMax);
    // The outcome of an owed block of `channel`, once the line learnt it: false while there is
    // none. Takes serialMutex.
    bool takeLateBlock(uint32 channel, t_blockReply& reply);
    // No reply is owed. Takes serialMutex.
    bool inStep();

private:
    // What a given-up exchange still owes.
    enum class e_owed { none, text, block };

    void stateFor(JUX::Serial& port);
    void sendLine(JUX::Serial& port, const std::string& text);
    bool bringInStep(JUX::Serial& port);
    bool drain(JUX::Serial& port);
    bool readUntilInStep(JUX::Serial& port);
    void giveUp(JUX::Serial& port, e_owed owed, uint32 channel, std::vector<uint8> received);
    void settleOwed(std::vector<uint8> bytes);
    void keepReceived(const uint8* bytes, size_t count);
    std::string readTextReply(JUX::Serial& port, double timeout_s, bool& answered);
    t_blockReply takeBlock(JUX::Serial& port, uint32 channel, uint64 samplesMax);
    bool takeLate(uint32 channel, t_blockReply& reply);
    t_blockReply giveUpBlock(JUX::Serial& port, uint32 channel, std::vector<uint8> received);

    JUX::Serial* m_port = nullptr;
    std::string m_syncReply; // the device's identification; empty: drain instead
    bool m_inStep = true;
    e_owed m_owed = e_owed::none;
    uint32 m_owedChannel = 0;
    uint64 m_owedSamplesMax = c_anyNumberOfSamples;
    std::chrono::steady_clock::time_point m_owedSent{};
    std::chrono::steady_clock::time_point m_owedSentBy{};
    // Everything received since the line went out of step, the given-up reply's first bytes
    // included (bounded).
    std::vector<uint8> m_received;
    uint32 m_syncOwed = 0; // "*IDN?" sent to bring the line in step whose reply has not come
    std::array<t_blockReply, c_blockChannels> m_late;
    std::array<bool, c_blockChannels> m_lateReady{};
};

// The one line of the program, guarded by serialMutex.
extern Line line;

// The spec's text exchange: the reply line, or empty on a time-out, when not waiting, or when
// the line could not be brought in step (then nothing is sent). Takes serialMutex.
std::string query(JUX::Serial& serial, const std::string& txString, bool waitForTimeout,
                  double timeout_s);
// Samples of the current channel, or of voltage channel 0, 1 or 2; empty on any failure. Gaps
// that claim more than `samplesMax` samples in all are left out and the values kept. With
// `reply`, the whole outcome. Take serialMutex.
std::vector<float> readBinaryCurrent(JUX::Serial& serial, uint64 samplesMax = c_anyNumberOfSamples,
                                     t_blockReply* reply = nullptr);
std::vector<float> readBinaryVoltage(JUX::Serial& serial, uint8 channel,
                                     uint64 samplesMax = c_anyNumberOfSamples,
                                     t_blockReply* reply = nullptr);
