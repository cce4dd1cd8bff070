/*
 * Plays a measuring device behind a pseudo-terminal. One control thread reads the program's bytes,
 * turns them into command lines or update blocks, and answers through deliver() and pass(), which
 * hand timed parts to the output. Fault rules alter, delay, hold or drop replies on the way.
 * Timers for hang-ups, restarts and come-backs are only noted when they are set; the control loop
 * carries them out between two polls. The public methods share the state with that thread under
 * one mutex, and start() must succeed before there is a port to talk to.
 */
#include "emulator.h"

#include "adapter.h"
#include "blockEncoder.h"
#include "commandParser.h"
#include "faults.h"
#include "output.h"
#include "pty.h"
#include "sampleGenerator.h"
#include "scheduling.h"
#include "updater.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace emulator {

namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr size_t c_logMax = 100000;               // entries kept in the command and block logs
constexpr auto c_updateIdle = milliseconds(3000); // an update without bytes this long is over
// Before the pty closes: the longest wait for the program to read what was sent, and how long
// written bytes may take to reach the slave's queue.
constexpr auto c_readGrace = milliseconds(500);
constexpr auto c_pushDelay = milliseconds(20);
constexpr auto c_verdictGrace = milliseconds(100); // the program's verdict wait has begun
// Bounds the wait for replies still queued in the output when a restart is about to close the pty.
constexpr auto c_drainTimeout = milliseconds(2000);
constexpr auto c_plugRetry = milliseconds(100);
// The longest unplug() or replug() waits for the control thread to take its request.
constexpr auto c_requestTimeout = milliseconds(5000);
// The control thread wakes at least this often, so that a wake-up kept late by a busy machine
// shows as lateness (a stall before the reply).
constexpr auto c_stallCheck = milliseconds(10);

const char* const c_parameterError = "Parameter Error.";
const char* const c_unknownCommand = "Unknown Command.";

bool isOneOf(const std::string& value, std::initializer_list<const char*> allowed) {
    for (const char* entry : allowed)
        if (value == entry) return true;
    return false;
}

// "V1.0" gives format 1, "V1.1" and "V2.0" give format 2. Text that does not start with V and two
// numbers counts as format 1.
int formatOfVersion(const std::string& version) {
    int major = 0;
    int minor = 0;
    if (std::sscanf(version.c_str(), "V%d.%d", &major, &minor) != 2) return 1;
    return major > 1 || (major == 1 && minor > 0) ? 2 : 1;
}

// 93784 seconds become "1d 02:03:04": one day of 86400 s, then 7384 s split into hours, minutes
// and seconds.
std::string uptimeText(clock::duration up) {
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(up).count();
    char text[48];
    std::snprintf(text, sizeof text, "%lldd %02lld:%02lld:%02lld", seconds / 86400,
                  seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
    return text;
}

// A delay in ms, negative for never.
std::optional<milliseconds> comeBack(int64_t delay_ms) {
    if (delay_ms < 0) return std::nullopt;
    return milliseconds(delay_ms);
}

// Changes a block's bytes as a fault on the line does, so that the program must refuse it, and
// notes that in its log entry. The device sends its samples once all the same.
void spoil(e_action action, int format, std::vector<uint8>& bytes, t_block& logged) {
    if (action == e_action::WRONG_LAST_BYTE) {
        // This overwrites the block's closing line feed; the length stays the same.
        bytes.back() = '\r';
    } else if (action == e_action::WRONG_FORMAT_BYTE && format == 2) {
        // Neither 1 nor 2, so no known format. A format 1 block has no such byte: for it the
        // action falls through to the return below and the block is not marked as refused.
        bytes[c_formatByteOffset] = 3;
    } else if (action == e_action::HALF) {
        cutInHalf(bytes);
        logged.cut = true;
    } else {
        return;
    }
    logged.refused = true;
}

template <typename T> void appendCapped(std::vector<T>& log, T entry) {
    // A full log of 100000 entries loses its oldest 50000 at once, so the costly erase is rare and
    // the remaining entries keep their order. Readers must expect early entries to be gone.
    if (log.size() >= c_logMax) log.erase(log.begin(), log.begin() + c_logMax / 2);
    log.push_back(std::move(entry));
}

} // namespace

// The state and the control thread's code behind Emulator. The control thread holds `mutex` except
// while it polls and reads, so a helper that sleeps here also keeps the public methods waiting.
struct Emulator::Impl {
    // Posted by public methods and carried out by the control thread, because the pty may only be
    // closed there while that thread runs: it uses the descriptor without the lock.
    enum class e_request { UNPLUG, REPLUG };

    // `signal` is built from the member `options`, since the parameter of that name has already
    // been moved from. The output's callback does not unplug by itself; it leaves a flag for
    // processTimers().
    explicit Impl(t_options options)
        : options(std::move(options)), signal(this->options.signal),
          output([this] { onByteLimit(); }) {}

    // ----- state, guarded by `mutex` unless noted -----
    t_options options;
    // Must stay declared after `options`, because members are initialised in the order of their
    // declaration.
    const t_signal signal; // part of the value function: never changes
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Output output; // own lock; taken after `mutex`
    Pty pty;
    std::string link;
    std::string error;
    int wakeFd = -1;
    std::thread control;
    bool running = false;
    bool stopping = false;
    bool isPlugged = false;
    uint32 restartCount = 0;
    bool restartPending = false;               // a restart comes back with an empty buffer
    std::optional<clock::time_point> plugAt;   // when the pty comes back
    std::optional<clock::time_point> closeAt;  // a restart closes the pty then
    std::optional<clock::time_point> hangupAt; // fault: unplug then
    int64_t restartDelay_ms = -1;              // for the restart scheduled by closeAt
    // Atomic because the output's callback sets it without taking `mutex`.
    std::atomic<bool> byteLimitHit{false};
    std::deque<e_request> requests;
    // Tickets: a caller's request is done once requestsDone has reached the value requestsPosted
    // had after its own post.
    uint64_t requestsPosted = 0;
    uint64_t requestsDone = 0;
    uint64_t replies = 0;                   // replies handed to the output so far
    std::atomic<int> controlScheduling{-1}; // an e_scheduling once the thread has asked
    // Set only around handleInput(), and zero otherwise, so a reply released by a timer is not
    // blamed on late input.
    clock::duration inputLate{};            // how late the control thread read the input it handles
    // The control thread last found no input waiting (or the pty was made): the input it
    // handles arrived after this.
    clock::time_point inputQuietAt{};
    // The control thread last looked at its input (a poll returned, or the pty was made): it is
    // due to look again within one poll's wait, however long it was kept off the CPU between.
    clock::time_point lastLook{};

    clock::time_point bootTime = clock::now();
    clock::time_point startTime = clock::now(); // origin of takenTimes
    SampleClock samples;
    // The next sample index of each channel. Neither an erase nor a restart sets it back, so
    // sample values never repeat from the start.
    std::array<uint64_t, c_numberOfChannels> sent{};
    uint8 lastRange = 0;
    std::vector<t_block> blockLog;
    std::vector<t_block> refusedLog;
    std::vector<t_rateChange> rateLog;
    std::vector<std::string> commandLog;
    // Totals by exact line; they go on counting when commandLog drops its older half.
    std::map<std::string, size_t> commandCounts;
    LineSplitter splitter;
    Updater updater;
    // Replies held by a HOLD rule until `holdUntil`, with when each was due.
    struct t_heldReply {
        std::vector<t_part> parts;
        clock::time_point start;
        uint64_t reply;
    };
    std::optional<clock::time_point> holdUntil;
    std::chrono::milliseconds holdPauseBeforeLast{0};
    std::vector<t_heldReply> held;
    clock::time_point updateLastByte{};
    std::vector<uint8> image;
    // Empty while an update runs, then "ok", "rejected", "aborted", or "silent", "nack" or "bad
    // sum" with the block number.
    std::string updateResult;

    // ----- helpers (called with `mutex` held) -----
    double rate() const {
        // A positive sampleRate wins over the settings: a change of power mode or OSR is then
        // still stored and reported, but the rate stays the same.
        return options.sampleRate > 0 ? options.sampleRate
                                      : nominalRate(options.osr, options.powerMode);
    }
    int format() const {
        // Any value but 1 or 2 leaves the choice to the software version, so an update that
        // installs a new version can change the format of later blocks.
        return options.format == 1 || options.format == 2
                   ? options.format
                   : formatOfVersion(options.identity.softwareVersion);
    }
    void wake() const {
        const uint64_t one = 1;
        // The descriptor is -1 while the emulator is stopped, and a wake-up then does nothing.
        if (wakeFd >= 0 && ::write(wakeFd, &one, sizeof one) < 0) {
            // The counter is saturated: the control thread wakes anyway.
        }
    }
    void onByteLimit() {
        byteLimitHit = true;
        wake();
    }
    // Both limits start afresh at each call: the hang-up time counts from now, and a negative
    // value leaves no timer set.
    void armFaults() {
        hangupAt.reset();
        if (options.faults.hangupAfter_ms >= 0)
            hangupAt = clock::now() + milliseconds(options.faults.hangupAfter_ms);
        output.setByteLimit(options.faults.hangupAfterBytes);
    }

    bool plug();
    void unplug(std::optional<milliseconds> comeBackAfter, bool letProgramRead = true);
    void scheduleRestart(int64_t delay_ms, clock::duration grace);
    void processRequests();
    void processTimers();
    int pollTimeout() const;
    void run();
    void handleInput(const char* data, size_t length);
    void handleLine(const std::string& line);
    std::optional<std::string> textReply(const t_command& command);
    void sendText(const std::optional<std::string>& text, const std::optional<t_rule>& rule);
    void sendBlock(int channel, const std::optional<t_rule>& rule);
    void sendGapFlood(int channel, uint16 gap);
    void sendInTwo(std::vector<uint8> bytes, milliseconds pause);
    void deliver(std::vector<t_part> parts, clock::time_point start, uint64_t reply);
    void pass(std::vector<t_part> parts, clock::time_point start, uint64_t reply);
    void startHold(const t_rule& rule);
    void releaseHeld();
    void logBlock(const t_block& block);
    void startUpdate(const std::string& argument, const std::optional<t_rule>& rule);
    void onUpdateBlock(const t_blockResult& block);
    // At most how long ago the input being handled at `now` arrived, in seconds.
    double inputAge(clock::time_point now) const {
        return std::chrono::duration<double>(now - inputQuietAt).count();
    }
    // Samples from `now` on are taken at the rate of the settings; `lateBy` as t_rateChange's.
    void applyRate(clock::time_point now, double lateBy) {
        // rate() reads the options, so callers store the new setting before they call this. The
        // log entry is made after setRate(), so segmentBase() is read with the new rate in force.
        samples.setRate(now, rate());
        appendCapped(rateLog, t_rateChange{std::chrono::duration<double>(now - startTime).count(),
                                           rate(), samples.segmentBase(), replies, lateBy});
    }
    // Gives the reply the next number, starting at 1. Code that logs a block before sending it
    // therefore writes replies + 1.
    void send(std::vector<uint8> bytes, clock::duration delay = {}) {
        std::vector<t_part> parts;
        parts.push_back({std::move(bytes)});
        deliver(std::move(parts), clock::now() + delay, ++replies);
    }
    // The device's defaults, taken from a fresh options object.
    void resetSettings() {
        // Only the three settings that commands can change go back; the identity, the faults and a
        // fixed sample rate stay.
        static const t_options defaults;
        options.powerMode = defaults.powerMode;
        options.osr = defaults.osr;
        options.minimumChannel = defaults.minimumChannel;
    }
    std::string identification() const {
        const t_identity& id = options.identity;
        return id.model + " SW " + id.softwareVersion + " HW " + id.hardwareVersion + " SN " +
               id.serialNumber;
    }
};

// ----- pty lifecycle -----

bool Emulator::Impl::plug() {
    // Returns false with `error` set by the step that failed. If the link cannot be set, the pty
    // is closed again, so a failed call leaves nothing open and can be repeated.
    if (!pty.open(error)) return false;
    if (!link.empty() && !pointLink(link, pty.slavePath(), error)) {
        pty.close();
        return false;
    }
    output.attach(pty.master());
    // Both times start anew, or the time spent unplugged would count as age and lateness of the
    // first input.
    inputQuietAt = clock::now();
    lastLook = inputQuietAt;
    isPlugged = true;
    plugAt.reset();
    // Throws away a half line left from before the unplugging, which would otherwise be glued to
    // the first new command.
    splitter.takeLine();
    // Only a restart renews the uptime and empties the buffer. After a plain unplug and replug the
    // uptime runs on and the buffer is not erased.
    if (restartPending) {
        restartPending = false;
        bootTime = clock::now();
        samples.erase(clock::now());
    }
    changed.notify_all();
    return true;
}

// Takes the port away; plugAt brings it back after `comeBackAfter`, and without a value it stays
// away until a replug. It sleeps with `mutex` held, for about 520 ms at worst when the program
// does not read.
void Emulator::Impl::unplug(std::optional<milliseconds> comeBackAfter, bool letProgramRead) {
    // Detached first, so that nothing new is written while the unread bytes drain. Replies still
    // held are dropped with the connection.
    output.detach();
    held.clear();
    holdUntil.reset();
    if (letProgramRead) {
        // Closing the master discards what the program has not read yet; give it the chance,
        // so that a hang-up after byte n delivers exactly n bytes. Written bytes reach the
        // slave's queue a moment later (the kernel pushes them from a work queue).
        std::this_thread::sleep_for(c_pushDelay);
        const auto deadline = clock::now() + c_readGrace;
        while (pty.unread() > 0 && clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }
    if (!link.empty()) removeLink(link, pty.slavePath());
    pty.close();
    isPlugged = false;
    updater.end();
    // This cancels a restart that was scheduled but not yet carried out. restartPending stays set,
    // though, so the next plug() still comes back with an empty buffer.
    closeAt.reset();
    plugAt.reset();
    if (comeBackAfter) plugAt = clock::now() + *comeBackAfter;
    changed.notify_all();
}

// Only notes the restart: processTimers() closes the pty after `grace`, and until then
// handleInput() takes no further bytes. A negative delay means that the device does not come back
// by itself.
void Emulator::Impl::scheduleRestart(int64_t delay_ms, clock::duration grace) {
    closeAt = clock::now() + grace;
    restartDelay_ms = delay_ms;
    restartPending = true;
}

// ----- control thread -----

void Emulator::Impl::processRequests() {
    while (!requests.empty()) {
        const e_request request = requests.front();
        requests.pop_front();
        if (request == e_request::UNPLUG && isPlugged) unplug(std::nullopt);
        // This only sets the timer; processTimers(), next in the loop, does the plugging. The
        // request therefore counts as done before the port is there.
        if (request == e_request::REPLUG && !isPlugged) plugAt = clock::now();
        // Counted even when the request changed nothing, such as unplugging twice, because its
        // caller waits for the ticket.
        ++requestsDone;
    }
    changed.notify_all();
}

void Emulator::Impl::processTimers() {
    // Read once, before anything below sleeps. An unplug in this pass sets plugAt from a later
    // clock, so even a come-back delay of 0 is served in the next pass and the program sees the
    // port gone in between.
    const auto now = clock::now();
    // The exchange clears the flag also when the port is already gone, so an old limit cannot
    // unplug the next connection.
    if (byteLimitHit.exchange(false) && isPlugged) {
        unplug(comeBack(options.faults.replugAfter_ms));
    }
    if (hangupAt && now >= *hangupAt) {
        hangupAt.reset();
        if (isPlugged) unplug(comeBack(options.faults.replugAfter_ms));
    }
    if (closeAt && now >= *closeAt) {
        // Lets queued replies leave first, such as the verdict on an update. unplug() then clears
        // closeAt.
        output.waitIdle(c_drainTimeout);
        unplug(comeBack(restartDelay_ms));
    }
    if (holdUntil && now >= *holdUntil) releaseHeld();
    if (updater.active() && now - updateLastByte > c_updateIdle) {
        updater.end();
        updateResult = "aborted";
    }
    // restartCount counts every return of the port, after a hang-up or a replug as well as a
    // restart; the first plug in start() is not counted.
    if (plugAt && now >= *plugAt && !isPlugged) {
        if (plug())
            ++restartCount;
        else
            plugAt = now + c_plugRetry;
    }
}

// The wait until the nearest timer, kept within 0 to 10 ms: 2.3 ms left gives 3, 250 ms gives 10,
// and an overdue timer gives 0. It reads the timers, so it must run with `mutex` held.
int Emulator::Impl::pollTimeout() const {
    std::optional<clock::time_point> next;
    auto consider = [&next](const std::optional<clock::time_point>& t) {
        if (t && (!next || *t < *next)) next = t;
    };
    consider(plugAt);
    consider(closeAt);
    consider(hangupAt);
    consider(holdUntil);
    // processTimers() asks for strictly more than the idle time; the extra millisecond makes sure
    // that the wake-up comes after that point.
    if (updater.active()) consider(updateLastByte + c_updateIdle + milliseconds(1));
    if (!next) return static_cast<int>(c_stallCheck.count());
    // Rounded up, because rounding down would wake the thread just before the timer and make it
    // spin with a timeout of 0.
    const auto wait = std::chrono::ceil<milliseconds>(*next - clock::now()).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, c_stallCheck.count()));
}

// One turn serves requests, then timers, then waits for input and handles it. Requests come first
// so that a replug is carried out by the timers of the same turn.
void Emulator::Impl::run() {
    // Asked for on the thread itself and kept in an atomic, which scheduling() reads without the
    // lock.
    controlScheduling = static_cast<int>(takeDeviceScheduling());
    std::vector<char> buffer(16384);
    std::unique_lock lock(mutex);
    while (!stopping) {
        processRequests();
        processTimers();
        // With no port, only the wake-up descriptor is polled; requests and the come-back timer
        // still get served.
        const int master = isPlugged ? pty.master() : -1;
        const int timeout = pollTimeout();
        lock.unlock();
        pollfd entries[2] = {{wakeFd, POLLIN, 0}, {master, POLLIN, 0}};
        const auto pollStart = clock::now();
        // Lateness counts from the last look, not from this poll: a stop that lands anywhere
        // between the two (the timers, a lock) would otherwise start a fresh wait and go unseen.
        const auto dueBy = lastLook + milliseconds(timeout);
        const auto pollEnd = pollStart + milliseconds(timeout);
        // A poll that fails, as on a signal, returns -1 and leaves lastLook alone, so the time
        // already waited still counts.
        const int ready = ::poll(entries, master >= 0 ? 2 : 1, timeout);
        // A poll that timed out looked last at its deadline: a stop landing on its way back
        // (the thread woken but not yet run) must not count as a fresh look.
        if (ready == 0)
            lastLook = std::min(clock::now(), pollEnd);
        else if (ready > 0)
            lastLook = clock::now();
        if (entries[0].revents & POLLIN) {
            uint64_t count;
            // Reading sets the counter back to zero; otherwise the next poll would return at once,
            // again and again.
            if (::read(wakeFd, &count, sizeof count) < 0) {
                // Nothing to do: the wake-up has served its purpose.
            }
        }
        // The last moment no input was waiting, which whatever comes next arrives after: the
        // poll's last look (at its time-out, or no earlier than its start), or the read that
        // took everything there was.
        const bool waiting = master >= 0 && (entries[1].revents & POLLIN);
        clock::time_point quietAt = ready == 0 ? pollEnd : pollStart;
        ssize_t got = 0;
        if (waiting) {
            // Taken before the read: a byte that arrives just after it must not be dated earlier
            // than it came.
            quietAt = clock::now();
            got = ::read(master, buffer.data(), buffer.size());
        }
        // A read that fills the whole buffer may have left bytes behind, so it does not count as
        // having emptied the input.
        const bool drained =
            master >= 0 && (!waiting || (got > 0 && static_cast<size_t>(got) < buffer.size()));
        lock.lock();
        // Measured after the lock: a thread of the test holding it delays the reply too.
        const clock::duration late = clock::now() - dueBy;
        // Only this thread closes the pty, so `master` is still the open descriptor.
        if (got > 0) {
            // Negative when the input came before the wait was over, which means no lateness.
            inputLate = late;
            handleInput(buffer.data(), static_cast<size_t>(got));
            inputLate = {};
        }
        // Stored only after handleInput(), because the commands just handled are dated from the
        // quiet moment before them. Moving this up would make their age look close to zero.
        if (drained && isPlugged) inputQuietAt = quietAt;
    }
}

// One read may hold several lines, or a command followed by update data, so the mode is checked
// again for each piece. Once a line has unplugged the port or scheduled a restart, the remaining
// bytes are dropped.
void Emulator::Impl::handleInput(const char* data, size_t length) {
    size_t offset = 0;
    while (offset < length && isPlugged && !closeAt) {
        // While an update runs, bytes are data and may contain line feeds, so they must not reach
        // the line splitter.
        if (updater.active()) {
            std::optional<t_blockResult> block;
            offset +=
                updater.feed(reinterpret_cast<const uint8*>(data + offset), length - offset, block);
            updateLastByte = clock::now();
            if (block) onUpdateBlock(*block);
            continue;
        }
        bool complete = false;
        offset += splitter.feed(data + offset, length - offset, complete);
        if (complete) handleLine(splitter.takeLine());
    }
}

// ----- commands -----

void Emulator::Impl::handleLine(const std::string& line) {
    const bool ignored = options.acceptBaud != 0 && portSpeed(pty.master()) != options.acceptBaud;
    appendCapped(commandLog, ignored ? "(ignored) " + line : line);
    // The key is the line as logged: an ignored line is counted under its "(ignored) " text, and a
    // carriage return at the end is part of the key.
    ++commandCounts[commandLog.back()];
    changed.notify_all();
    if (ignored) return;

    const t_command command = parseCommand(line);
    // Looked up after the speed check, so an ignored line does not take a rule.
    const std::optional<t_rule> rule = takeRule(options.faults.rules, line);
    if (rule && rule->action == e_action::HANGUP) {
        unplug(comeBack(options.faults.replugAfter_ms));
        return;
    }
    // Started before the command is answered, so that its own reply is the first one held.
    if (rule && rule->action == e_action::HOLD) startHold(*rule);
    switch (command.id) {
    case e_command::READ_CURRENT:
        sendBlock(0, rule);
        return;
    case e_command::READ_VOLTAGE:
        // Arguments "0" to "2" become channels 1 to 3, as channel 0 is the current. The whole text
        // must match, so an empty argument, "3" or "01" gets the parameter error.
        if (isOneOf(command.argument, {"0", "1", "2"}))
            sendBlock(1 + (command.argument[0] - '0'), rule);
        else
            sendText(c_parameterError, rule);
        return;
    case e_command::UPDATE:
        startUpdate(command.argument, rule);
        return;
    default:
        sendText(textReply(command), rule);
    }
}

// No value means that the device stays silent, which differs from an empty reply.
std::optional<std::string> Emulator::Impl::textReply(const t_command& command) {
    const auto now = clock::now();
    const std::string& value = command.argument;
    switch (command.id) {
    case e_command::EMPTY:
        return std::nullopt;
    case e_command::IDENTIFY:
        return identification();
    case e_command::RESET:
        if (options.ignoreReset) return std::nullopt;
        // The defaults must be in place before applyRate() works out the new rate. The restart has
        // no grace time, so the control loop closes the port on its next pass; the command itself
        // gets no reply.
        resetSettings();
        if (!options.serialNumberAfterReset.empty())
            options.identity.serialNumber = options.serialNumberAfterReset;
        applyRate(now, inputAge(now));
        scheduleRestart(options.resetDelay_ms, {});
        return std::nullopt;
    case e_command::GET_POWER_MODE:
        return options.powerMode;
    case e_command::GET_OSR:
        return options.osr;
    case e_command::GET_MINIMUM_CHANNEL:
        return options.minimumChannel;
    case e_command::SET_POWER_MODE:
        // Refused before anything is stored, so a bad value leaves both the setting and the rate
        // log unchanged.
        if (!isOneOf(value, {"VLP", "LP", "HR"})) return c_parameterError;
        options.powerMode = value;
        applyRate(now, inputAge(now));
        return "OK";
    case e_command::SET_OSR:
        if (!isOneOf(value, {"128", "256", "512", "1024", "2048", "4096", "8192", "16384"}))
            return c_parameterError;
        options.osr = value;
        applyRate(now, inputAge(now));
        return "OK";
    case e_command::SET_MINIMUM_CHANNEL:
        if (!isOneOf(value, {"0", "1", "2", "3"})) return c_parameterError;
        // Stored and reported only: it is not passed to the block encoder.
        options.minimumChannel = value;
        return "OK";
    case e_command::ERASE_BUFFER:
        // `sent` stays as it is, so the next block goes on with the following sample index.
        samples.erase(now);
        return "OK";
    case e_command::BATTERY_VOLTAGE:
        return "3.912";
    case e_command::BATTERY_CURRENT:
        return "-0.0421";
    case e_command::BATTERY_TEMPERATURE:
        return "27";
    case e_command::BATTERY_CHARGE:
        return "84";
    case e_command::BATTERY_STATE:
        return "Discharging";
    case e_command::SENSOR_TEMPERATURE:
        return "31";
    case e_command::UPTIME:
        return uptimeText(now - bootTime);
    case e_command::CURRENT_CHANNEL:
        // The range of the last current sample that was sent, and 0 before the first one.
        return std::to_string(lastRange);
    // handleLine() deals with the first three before it gets here. Naming the ids instead of using
    // a default lets a compiler warn when a new one is left out.
    case e_command::READ_CURRENT:
    case e_command::READ_VOLTAGE:
    case e_command::UPDATE:
    case e_command::UNKNOWN:
        break;
    }
    return c_unknownCommand;
}

void Emulator::Impl::sendText(const std::optional<std::string>& text,
                              const std::optional<t_rule>& rule) {
    std::optional<std::string> reply = text;
    // DELAY is only a filler when there is no rule; the uses below also test `rule`, so it adds no
    // wait.
    const e_action action = rule ? rule->action : e_action::DELAY;
    // Replaced before the test for silence, so a REPLY rule can make even a command answer that
    // normally gets none, such as "*RST".
    if (rule && action == e_action::REPLY) reply = rule->text;
    if (!reply || (rule && action == e_action::SILENCE)) return;
    // The namespace is needed: inside Impl the plain name finds the member function, which takes a
    // command.
    std::vector<uint8> bytes =
        emulator::textReply(*reply, options.faults.crlf || (rule && action == e_action::CRLF));
    if (rule && action == e_action::HALF) cutInHalf(bytes);
    const auto delay =
        rule && action == e_action::DELAY ? milliseconds(rule->value) : milliseconds(0);
    send(std::move(bytes), delay);
}

// Answers a read request with the channel's next samples. The faults handled in the switch send
// something else and return before any sample is taken, so the next request still gets those
// samples.
void Emulator::Impl::sendBlock(int channel, const std::optional<t_rule>& rule) {
    const int blockFormat = format();
    const e_action action = rule ? rule->action : e_action::CRLF; // CRLF: no change to a block
    switch (action) {
    case e_action::SILENCE:
        return;
    case e_action::REPLY:
        send(emulator::textReply(rule->text, options.faults.crlf));
        return;
    case e_action::ADC_ERROR:
        send(emulator::textReply("ADC Error.", false));
        return;
    case e_action::INTERNAL_ERROR:
        send(emulator::textReply("Internal Error.", false));
        return;
    case e_action::COUNT_ABOVE_MAX:
        // A rule value of 0 stands for the default, here the smallest count above the limit.
        send(encodeOversized(channel, blockFormat, rule->value ? rule->value : c_entriesMax + 1));
        return;
    case e_action::GAP_FLOOD:
        // Format 1 falls out of the switch and gets an ordinary block.
        if (blockFormat == 2) {
            sendGapFlood(channel, static_cast<uint16>(rule->value ? rule->value : 0xFFFF));
            return;
        }
        break;
    default:
        break;
    }
    // One moment serves both the samples pending and the age of the request, so the log entry fits
    // the block.
    const auto now = clock::now();
    const uint64_t available = samples.pending(channel, now);
    const bool claimGaps = action == e_action::GAP_CLAIM && blockFormat == 2;
    const uint32 claimedRuns = claimGaps ? (rule->value ? rule->value : 10) : 0;
    const uint32 claimEntries = claimedRuns * (channel == 0 ? 1 : 2);
    // Leaves room for the claimed gaps: 10 runs on a voltage channel take 20 entries, so the
    // samples get c_entriesMax - 20. The min() keeps the unsigned subtraction from wrapping when a
    // rule claims more than a whole block.
    t_encoded block = encodeBlock(signal, channel, blockFormat, sent[channel], available,
                                  c_entriesMax - std::min(claimEntries, c_entriesMax));
    if (claimGaps) appendClaimedGaps(block, channel, claimedRuns);
    t_block logged;
    logged.channel = channel;
    logged.format = blockFormat;
    // The entry is filled before `sent` and the sample clock move on, since it needs the block's
    // first sample. The two counts are kept apart: `sent` selects the value, consumed() the time
    // at which it was taken.
    logged.firstSample = sent[channel];
    logged.samples = static_cast<uint32>(block.samples);
    logged.entries = block.entries;
    logged.firstTaken = samples.consumed(channel);
    logged.reply = replies + 1;
    logged.lateBy = inputAge(now);
    // Must come before logBlock(), which stores a copy and files it by its `refused` flag.
    spoil(action, blockFormat, block.bytes, logged);
    logBlock(logged);
    sent[channel] += block.samples;
    samples.consume(channel, block.samples);
    // sent[0] already points past this block, so its last sample is one before. Without the test
    // for an empty block, sent[0] - 1 could wrap around at 0.
    if (channel == 0 && block.samples > 0) lastRange = sampleAt(signal, 0, sent[0] - 1).range;
    if (action == e_action::STALL) {
        sendInTwo(std::move(block.bytes), milliseconds(rule->value));
        return;
    }
    const auto delay = action == e_action::DELAY ? milliseconds(rule->value) : milliseconds(0);
    send(std::move(block.bytes), delay);
}

// One reply whose second half follows `pause` after its first, as planned: no stall is logged.
void Emulator::Impl::sendInTwo(std::vector<uint8> bytes, milliseconds pause) {
    std::vector<t_part> parts;
    parts.push_back({std::move(bytes)});
    deliver(splitInTwo(std::move(parts), pause), clock::now(), ++replies);
}

// Every reply goes out here: held while a HOLD lasts, then through the adapter if any.
void Emulator::Impl::deliver(std::vector<t_part> parts, clock::time_point start, uint64_t reply) {
    // The reply keeps its number and its due time while it waits, so stalls can still be matched
    // to it later.
    if (holdUntil && clock::now() < *holdUntil) {
        held.push_back({std::move(parts), start, reply});
        return;
    }
    // The hold is over but its timer has not run yet. The held replies go first, or this newer one
    // would overtake them.
    if (holdUntil) releaseHeld();
    pass(std::move(parts), start, reply);
}

void Emulator::Impl::pass(std::vector<t_part> parts, clock::time_point start, uint64_t reply) {
    // The adapter may return a different set of parts. Each is timed from the reply's start and
    // carries the same reply number.
    for (t_part& part : throughAdapter(std::move(parts), reply, options.adapter))
        output.send(std::move(part.bytes), start + part.after, reply, inputLate);
}

// A hold already running goes on; its pause is the latest rule's.
void Emulator::Impl::startHold(const t_rule& rule) {
    if (!holdUntil) holdUntil = clock::now() + milliseconds(rule.value);
    holdPauseBeforeLast = milliseconds(rule.pauseBeforeLast_ms);
    wake();
}

// In order, each no earlier than it was due; the last one after the pause.
void Emulator::Impl::releaseHeld() {
    // Needs a hold to be set; callers check holdUntil first.
    const clock::time_point end = *holdUntil;
    holdUntil.reset();
    // This local list hides the member counter of the same name. The held replies go out under the
    // numbers they already have.
    std::vector<t_heldReply> replies = std::move(held);
    held.clear();
    for (size_t i = 0; i < replies.size(); ++i) {
        // With a hold ending at T and a pause of 50 ms, three replies go out at T, T and T + 50
        // ms. A single held reply counts as the last, and one due even later keeps its own time.
        const clock::time_point due = i + 1 == replies.size() ? end + holdPauseBeforeLast : end;
        pass(std::move(replies[i].parts), std::max(replies[i].start, due), replies[i].reply);
    }
}

void Emulator::Impl::logBlock(const t_block& block) {
    appendCapped(blockLog, block);
    // Refused blocks are in both logs; each log drops its older half on its own.
    if (block.refused) appendCapped(refusedLog, block);
}

// A faulty block of gaps only: it carries no sample the device took, so it takes none pending.
void Emulator::Impl::sendGapFlood(int channel, uint16 gap) {
    t_encoded block = encodeGapFlood(channel, gap);
    t_block logged;
    logged.channel = channel;
    logged.firstSample = sent[channel];
    logged.samples = static_cast<uint32>(block.samples);
    logged.entries = block.entries;
    // Keeps the block out of takenTimes(), where its sample numbers would overlap those of the
    // real block that follows.
    logged.counted = false;
    logged.firstTaken = samples.consumed(channel);
    logged.reply = replies + 1;
    logBlock(logged);
    send(std::move(block.bytes));
}

// ----- update -----

void Emulator::Impl::startUpdate(const std::string& argument, const std::optional<t_rule>& rule) {
    const std::optional<t_announce> announce = parseAnnounce(argument);
    // With answers switched off, even a malformed announcement gets no reply.
    if (!options.update.answer) return;
    if (!announce) {
        sendText(c_parameterError, rule);
        return;
    }
    sendText(options.update.readyReply, rule);
    // Only the exact reply "Ready" opens the update. A REPLY rule changes just the text sent, and
    // the update still begins.
    if (options.update.readyReply != "Ready" || (rule && rule->action == e_action::SILENCE)) return;
    updater.begin(*announce);
    // The idle time counts from the command, so a program that sends no data at all also runs into
    // the time-out.
    updateLastByte = clock::now();
    updateResult.clear();
}

// Each complete block is answered by silence, a refusal or an acknowledgement, tested in that
// order. The first two end the update, so later bytes are read as command lines again.
void Emulator::Impl::onUpdateBlock(const t_blockResult& block) {
    const t_update& update = options.update;
    const std::string number = std::to_string(block.number);
    if (block.number == update.silentBlock) {
        updater.end();
        updateResult = "silent " + number;
        return;
    }
    if (block.number == update.nackBlock || !block.sumOk) {
        send({c_nack});
        updater.end();
        updateResult = (block.sumOk ? "nack " : "bad sum ") + number;
        return;
    }
    // The last block is acknowledged like the others. The verdict comes after it: a further
    // refusal byte if the image is rejected, nothing more if it is accepted.
    send({c_ack});
    if (!block.last) return;
    // The checks and the copy below read the updater after end(), so end() must keep the received
    // image.
    updater.end();
    if (updater.imageMatches() && !update.verdictReject) {
        image = updater.image();
        if (!update.newSoftwareVersion.empty())
            options.identity.softwareVersion = update.newSoftwareVersion;
        if (!update.newModel.empty()) options.identity.model = update.newModel;
        updateResult = "ok";
    } else {
        send({c_nack});
        updateResult = "rejected";
    }
    // The device restarts after either verdict. The grace time lets the program start its wait
    // before the port disappears.
    scheduleRestart(update.restartDelay_ms, c_verdictGrace);
    changed.notify_all();
}

// ----- public interface -----

Emulator::Emulator(t_options options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

// A std::thread that is still joinable when destroyed terminates the process, so the control
// thread has to be joined first.
Emulator::~Emulator() {
    stop();
}

// Returns true at once if already running. After a failure lastError() has the reason and the call
// can be repeated.
bool Emulator::start() {
    Impl& d = *m_impl;
    std::lock_guard lock(d.mutex);
    if (d.running) return true;
    d.error.clear();
    if (!d.options.portFolder.empty()) {
        // A fresh machine has no data folder yet; the folder itself stays private.
        std::error_code ignored;
        std::filesystem::create_directories(
            std::filesystem::path(d.options.portFolder).parent_path(), ignored);
        ::mkdir(d.options.portFolder.c_str(), 0700);
        // With comPort 3 the link is named COM3. Without a port folder there is no link and the
        // program needs ptyPath().
        d.link = d.options.portFolder + "/COM" + std::to_string(d.options.comPort);
    }
    // Non-blocking, so neither a wake-up nor the read that clears it can hold up a thread.
    d.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d.wakeFd < 0) {
        d.error = "eventfd failed";
        return false;
    }
    d.output.setPacing(d.options.pacing);
    d.startTime = clock::now();
    d.output.setStallLimit(milliseconds(d.options.stallLimit_ms));
    d.samples.setCapacity(d.options.bufferCapacity);
    d.samples.setAutoGenerate(clock::now(), d.options.autoGenerate);
    // Set directly and not through applyRate(), so the initial rate does not appear in
    // rateChanges().
    d.samples.setRate(clock::now(), d.rate());
    d.bootTime = clock::now();
    if (!d.plug()) {
        ::close(d.wakeFd);
        d.wakeFd = -1;
        return false;
    }
    // Armed after the port is open, so that the hang-up time does not include the setup.
    d.armFaults();
    d.stopping = false;
    d.running = true;
    // `mutex` is still held here, so the new thread cannot enter its loop before start() is
    // finished.
    d.control = std::thread([&d] { d.run(); });
    return true;
}

// Does nothing unless running, so the destructor may call it again.
void Emulator::stop() {
    Impl& d = *m_impl;
    {
        std::lock_guard lock(d.mutex);
        if (!d.running) return;
        d.stopping = true;
        d.wake();
    }
    // Joined without the lock, because the control thread needs it to see `stopping`. After that,
    // this thread may close the pty itself.
    d.control.join();
    std::lock_guard lock(d.mutex);
    // Does not wait for the program to read: bytes still unread are lost.
    if (d.isPlugged) d.unplug(std::nullopt, false);
    d.running = false;
    ::close(d.wakeFd);
    d.wakeFd = -1;
    d.changed.notify_all();
}

std::string Emulator::lastError() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->error;
}

std::string Emulator::ptyPath() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->isPlugged ? m_impl->pty.slavePath() : std::string();
}

std::string Emulator::linkPath() const {
    std::lock_guard lock(m_impl->mutex);
    // Built from the options, so the path is known before start() and while the port is unplugged.
    if (m_impl->options.portFolder.empty()) return {};
    return m_impl->options.portFolder + "/COM" + std::to_string(m_impl->options.comPort);
}

bool Emulator::plugged() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->isPlugged;
}

uint32 Emulator::restarts() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->restartCount;
}

bool Emulator::waitPlugged(bool present, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    // Returns at once if the state already fits, and false on a time-out. The wait releases
    // `mutex`, which the control thread needs to change the state.
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->isPlugged == present; });
}

std::string Emulator::powerMode() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->options.powerMode;
}

std::string Emulator::osr() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->options.osr;
}

std::string Emulator::minimumChannel() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->options.minimumChannel;
}

t_identity Emulator::identity() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->options.identity;
}

int Emulator::format() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->format();
}

uint32 Emulator::portBaud() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->isPlugged ? portSpeed(m_impl->pty.master()) : 0;
}

void Emulator::setIdentity(const t_identity& identity) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->options.identity = identity;
}

void Emulator::setFaults(const t_faults& faults) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->options.faults = faults;
    // Arms the limits from this moment; the wake-up makes the control thread work out its wait
    // with the new timer.
    m_impl->armFaults();
    m_impl->wake();
}

void Emulator::setUpdate(const t_update& update) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->options.update = update;
}

void Emulator::setAcceptBaud(uint32 baud) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->options.acceptBaud = baud;
}

void Emulator::setPacing(bool on) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->options.pacing = on;
    m_impl->output.setPacing(on);
}

void Emulator::setFormat(int format) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->options.format = format;
}

void Emulator::setSampleRate(double samplesPerSecond) {
    std::lock_guard lock(m_impl->mutex);
    // Zero or a negative value goes back to the rate of the settings. The moment of this change is
    // known exactly, hence the lateness of 0.
    m_impl->options.sampleRate = samplesPerSecond;
    m_impl->applyRate(clock::now(), 0);
}

namespace {

void postRequest(Emulator::Impl& d, Emulator::Impl::e_request request) {
    std::unique_lock lock(d.mutex);
    // Without a control thread nobody would serve the request, and the wait would run to its end.
    if (!d.running) return;
    d.requests.push_back(request);
    // If four requests were posted before, this one is number 5 and the wait ends when five are
    // done. A time-out is not reported.
    const uint64_t ticket = ++d.requestsPosted;
    d.wake();
    d.changed.wait_for(lock, c_requestTimeout, [&] { return d.requestsDone >= ticket; });
}

} // namespace

void Emulator::unplug() {
    postRequest(*m_impl, Impl::e_request::UNPLUG);
}

// The request only sets the timer, so a second wait is needed for the port itself; together they
// can take up to 10 seconds.
void Emulator::replug() {
    postRequest(*m_impl, Impl::e_request::REPLUG);
    waitPlugged(true, c_requestTimeout);
}

std::vector<std::string> Emulator::commands() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->commandLog;
}

size_t Emulator::commandCount(const std::string& command) const {
    std::lock_guard lock(m_impl->mutex);
    // Looks for the whole line with its argument: ":READ:VOLB 1" and ":READ:VOLB 2" are counted
    // apart.
    const auto found = m_impl->commandCounts.find(command);
    return found == m_impl->commandCounts.end() ? 0 : found->second;
}

// `count` is the total since the object was made, not since this call. The line is counted before
// it is answered, so the reply may still be on its way.
bool Emulator::waitForCommand(const std::string& command, size_t count,
                              std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] {
        const auto found = m_impl->commandCounts.find(command);
        return found != m_impl->commandCounts.end() && found->second >= count;
    });
}

void Emulator::addSamples(uint32 count) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->samples.add(count);
}

uint64_t Emulator::samplesPending(int channel) const {
    if (channel < 0 || channel >= c_numberOfChannels) return 0;
    std::lock_guard lock(m_impl->mutex);
    return m_impl->samples.pending(channel, clock::now());
}

uint64_t Emulator::samplesSent(int channel) const {
    if (channel < 0 || channel >= c_numberOfChannels) return 0;
    std::lock_guard lock(m_impl->mutex);
    return m_impl->sent[channel];
}

uint64_t Emulator::samplesDropped(int channel) const {
    if (channel < 0 || channel >= c_numberOfChannels) return 0;
    std::lock_guard lock(m_impl->mutex);
    m_impl->samples.pending(channel, clock::now()); // brings the count up to now
    return m_impl->samples.dropped(channel);
}

std::vector<t_block> Emulator::refusedBlocks() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->refusedLog;
}

float Emulator::expectedSample(int channel, uint64_t index) const {
    // Needs no lock, since `signal` is constant.
    return emulator::expectedSample(m_impl->signal, channel, index);
}

std::vector<t_block> Emulator::blocks() const {
    std::lock_guard lock(m_impl->mutex);
    // Stalls are marked in this copy only. A stall may belong to a text reply, which has no log
    // entry, so the number found must match exactly.
    std::vector<t_block> blocks = m_impl->blockLog;
    // The log is in reply order.
    for (const t_stall& stall : m_impl->output.stalls()) {
        const auto found = std::lower_bound(
            blocks.begin(), blocks.end(), stall.reply,
            [](const t_block& block, uint64_t reply) { return block.reply < reply; });
        if (found != blocks.end() && found->reply == stall.reply) found->stalled = true;
    }
    return blocks;
}

std::vector<t_stall> Emulator::stalls() const {
    return m_impl->output.stalls();
}

e_scheduling Emulator::scheduling() const {
    const e_scheduling writer = m_impl->output.scheduling();
    // The greater of the two enumerators is reported, for the writer and the control thread
    // together.
    return std::max(writer, grantedScheduling(m_impl->controlScheduling));
}

std::vector<double> Emulator::takenTimes(int channel, uint64_t first, uint64_t count) const {
    // Samples found in no logged block stay NaN: those not yet sent, and those whose entry the
    // capped log has dropped.
    std::vector<double> times(count, std::numeric_limits<double>::quiet_NaN());
    std::lock_guard lock(m_impl->mutex);
    for (const t_block& block : m_impl->blockLog) {
        if (block.channel != channel || !block.counted) continue;
        // For 50 samples from 100 and a block of 64 from 120, the overlap is 120 to 149 and fills
        // times[20] to times[49]. Without an overlap `from` is not below `to`, and the loop does
        // not run.
        const uint64_t from = std::max(first, block.firstSample);
        const uint64_t to = std::min(first + count, block.firstSample + block.samples);
        for (uint64_t index = from; index < to; ++index)
            times[index - first] = m_impl->samples.takenAt(
                block.firstTaken + (index - block.firstSample), m_impl->startTime);
    }
    return times;
}

std::vector<t_rateChange> Emulator::rateChanges() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->rateLog;
}

std::vector<uint8> Emulator::receivedImage() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->image;
}

std::string Emulator::updateResult() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->updateResult;
}

} // namespace emulator
