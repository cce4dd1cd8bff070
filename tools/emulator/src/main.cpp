// zav-emulator: runs the device emulator on a pty until SIGINT or SIGTERM.

#include "emulator.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The only state shared between the signal handler and main's wait loop. volatile sig_atomic_t is
// the type the language lets a handler write, and volatile makes the loop read it afresh on each
// pass.
volatile std::sig_atomic_t g_stop = 0;

// Sets a flag and leaves the rest to main: stopping the device and printing are not allowed inside
// a signal handler.
void onSignal(int) {
    g_stop = 1;
}

// Printed through fputs or as a %s argument, so a percent sign in it would come out as it is. The
// defaults in parentheses are plain text, not read from t_options, and the lines described at the
// end must stay in step with printCounts.
const char* const c_usage =
    "Usage: zav-emulator --link DIR/COM<n> [options]\n"
    "Runs an emulated measuring device on a pseudo-terminal, prints the pty path and runs\n"
    "until SIGINT or SIGTERM. The link DIR/COM<n> points at the pty while it exists.\n"
    "\n"
    "Options:\n"
    "  --link PATH           link to create, its name COM followed by the port number\n"
    "  --model TEXT          model word of the identification (ZAV2-S)\n"
    "  --sw VERSION          software version, V<major>.<minor> (V2.1)\n"
    "  --hw VERSION          hardware version (V1.3)\n"
    "  --serial TEXT         serial number word (SN0123456789AB)\n"
    "  --baud RATE           answer only while the port is set to RATE (default: any)\n"
    "  --no-pacing           write replies at once instead of at the port's baud rate\n"
    "  --format 1|2          force a block format (default: from the software version)\n"
    "  --rate SPS            samples per second per channel (default: the nominal rate)\n"
    "  --power-mode MODE     power mode at start and after *RST: VLP, LP or HR (VLP)\n"
    "  --osr N               oversampling ratio at start and after *RST (16384)\n"
    "  --gap-every N         a gap in every N samples ...\n"
    "  --gap-length N        ... of N missing samples\n"
    "  --invalid-every N     every N-th sample invalid\n"
    "  --corrupt-every N     every N-th reply to each block command is one the program refuses:\n"
    "                        wrong last byte, half a block, a count above 2048 and a wrong\n"
    "                        format byte in turn\n"
    "  --error-every N       every N-th reply to each block command is \"ADC Error.\" or\n"
    "                        \"Internal Error.\", in turn\n"
    "  --flood-every N       every N-th reply to each block command is 2048 gaps of 65535\n"
    "                        samples each, far more than the device can have taken\n"
    "  --crlf                end text replies with a carriage return and line feed\n"
    "  --demo                a signal like a real measurement instead of the test pattern: a\n"
    "                        board that sleeps at 10 uA and wakes once a second\n"
    "  --reset-delay MS      time the device stays away after *RST (300)\n"
    "  --serial-after-reset TEXT\n"
    "                        another device answers after *RST, with this serial number word\n"
    "  --restart-delay MS    time the device stays away after an update (300)\n"
    "  --new-sw VERSION      software version after a successful update\n"
    "  --help                this text\n"
    "\n"
    "At its end it prints the samples sent and the block commands received per channel:\n"
    "  sent: <current> <voltage 0> <voltage 1> <voltage 2>\n"
    "  block commands: <current> <voltage 0> <voltage 1> <voltage 2>\n"
    "  stalls: <count> <longest in ms>\n"
    "and a line \"stalled block: <channel> <first sample> <samples> <longest stall in ms>\" for\n"
    "each block whose reply it stalled in the middle of for longer than 100 ms (kept off the CPU\n"
    "by a busy machine), and a line \"refused block: <channel> <first sample> <samples> <cut>\"\n"
    "for each block it sent so that the program must refuse it (its samples are sent and lost;\n"
    "<cut> is 1 for half a block, whose number of samples the program cannot know, else 0).\n";

// Indexed by channel: current first, then voltages 0 to 2, the order in which printCounts prints
// its columns. takeRule compares the whole command text, so a rule made from one of these strings
// matches that exact spelling only.
const char* const c_blockCommands[emulator::c_numberOfChannels] = {":READ:CURB", ":READ:VOLB 0",
                                                                   ":READ:VOLB 1", ":READ:VOLB 2"};

// Every `every`-th reply to each block command gets one of `actions`, in turn.
void addPeriodicBlockFaults(std::vector<emulator::t_rule>& rules, uint32 every,
                            std::initializer_list<emulator::e_action> actions) {
    // 0 means the option was not given. Without this return the rules would get period 0, which
    // takeRule treats as due at every command.
    if (every == 0) return;
    const uint32 kinds = static_cast<uint32>(actions.size());
    for (const char* command : c_blockCommands) {
        uint32 turn = 0;
        for (const emulator::e_action action : actions) {
            ++turn;
            // The period spans one round of all actions, and each action takes its own slot in it.
            // With every = 5 and four actions the period is 20 and the phases are 4, 9, 14 and 19;
            // as takeRule tests the count before raising it, the 5th, 10th, 15th and 20th command
            // are hit, each by another action. The -1 for times never runs out, because takeRule
            // counts down only values above 0.
            rules.push_back({command, action, "", 0, -1, every * kinds, turn * every - 1});
        }
    }
}

// Holds the periods until the whole command line is read, so that the order of the rules does not
// depend on the order of the options. 0 means no such fault.
struct t_periodicFaults {
    uint32 corruptEvery = 0;
    uint32 errorEvery = 0;
    uint32 floodEvery = 0;
};

// Splits at the last slash: "/tmp/x/COM7" gives folder "/tmp/x" and port 7, a bare "COM7" gives
// folder ".". The options are written only after all checks have passed, so a refused link leaves
// them as they were.
bool splitLink(const std::string& link, emulator::t_options& options) {
    const size_t slash = link.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : link.substr(0, slash);
    const std::string name = slash == std::string::npos ? link : link.substr(slash + 1);
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return false;
    char* end = nullptr;
    const unsigned long number = std::strtoul(name.c_str() + 3, &end, 10);
    // The number must reach the end of the name, so "COM7a" is refused, and so is "COMx", where
    // strtoul stops at once. A number too large for strtoul comes back as its maximum and fails
    // the upper limit.
    if (*end != '\0' || number == 0 || number > 255) return false;
    options.portFolder = folder;
    options.comPort = static_cast<uint32>(number);
    return true;
}

// Applies one option with its value; false for an unknown option or a bad value.
bool applyOption(const std::string& name, const char* value, emulator::t_options& options,
                 t_periodicFaults& periodic) {
    const auto number = [value] { return std::strtoll(value, nullptr, 10); };
    if (name == "--link") return splitLink(value, options);
    if (name == "--model")
        options.identity.model = value;
    else if (name == "--sw")
        options.identity.softwareVersion = value;
    else if (name == "--hw")
        options.identity.hardwareVersion = value;
    else if (name == "--serial")
        options.identity.serialNumber = value;
    else if (name == "--baud")
        options.acceptBaud = static_cast<uint32>(number());
    else if (name == "--format")
        options.format = static_cast<int>(number());
    else if (name == "--rate")
        options.sampleRate = std::strtod(value, nullptr);
    else if (name == "--power-mode")
        options.powerMode = value;
    else if (name == "--osr")
        options.osr = value;
    else if (name == "--gap-every")
        options.signal.gapEvery = static_cast<uint32>(number());
    else if (name == "--gap-length")
        options.signal.gapLength = static_cast<uint32>(number());
    else if (name == "--invalid-every")
        options.signal.invalidEvery = static_cast<uint32>(number());
    else if (name == "--corrupt-every")
        periodic.corruptEvery = static_cast<uint32>(number());
    else if (name == "--error-every")
        periodic.errorEvery = static_cast<uint32>(number());
    else if (name == "--flood-every")
        periodic.floodEvery = static_cast<uint32>(number());
    else if (name == "--reset-delay")
        options.resetDelay_ms = number();
    else if (name == "--serial-after-reset")
        options.serialNumberAfterReset = value;
    else if (name == "--restart-delay")
        options.update.restartDelay_ms = number();
    else if (name == "--new-sw")
        options.update.newSoftwareVersion = value;
    else
        return false;
    return true;
}

// Returns -1 when the emulator is to run, otherwise the exit code for main: 0 after --help, 2 for
// a usage error. An option given twice keeps its last value.
int parseArguments(int argc, char** argv, emulator::t_options& options) {
    bool haveLink = false;
    bool demo = false;
    t_periodicFaults periodic;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help") {
            std::fputs(c_usage, stdout);
            return 0;
        }
        // Options without a value are handled before the general case below, which would take the
        // next argument as their value.
        if (name == "--no-pacing") {
            options.pacing = false;
            continue;
        }
        if (name == "--crlf") {
            options.faults.crlf = true;
            continue;
        }
        if (name == "--demo") {
            demo = true;
            continue;
        }
        // The bounds test comes first, so applyOption never gets the null pointer that ends argv.
        // The next argument is taken as the value whatever it looks like: "--model --crlf" sets
        // the model to "--crlf".
        if (i + 1 >= argc || !applyOption(name, argv[i + 1], options, periodic)) {
            std::fprintf(stderr, "zav-emulator: bad option %s\n%s", name.c_str(), c_usage);
            return 2;
        }
        haveLink |= name == "--link";
        ++i;
    }
    if (!haveLink) {
        std::fprintf(stderr, "zav-emulator: --link is required\n%s", c_usage);
        return 2;
    }
    // The demo's time follows the rate it starts at.
    if (demo) {
        // Done after the loop because --rate, --osr and --power-mode may follow --demo. A rate
        // above 0 wins; otherwise the nominal rate of the chosen ratio and mode is used.
        options.signal.demoRate = options.sampleRate > 0
                                      ? options.sampleRate
                                      : emulator::nominalRate(options.osr, options.powerMode);
    }
    using emulator::e_action;
    // The order of these three calls is a priority, as takeRule returns the first due rule and
    // only counts the others. With --corrupt-every 2 and --error-every 3 both are due at the 6th
    // command: the corrupt reply is taken, and the error is not made up for later.
    addPeriodicBlockFaults(options.faults.rules, periodic.corruptEvery,
                           {e_action::WRONG_LAST_BYTE, e_action::HALF, e_action::COUNT_ABOVE_MAX,
                            e_action::WRONG_FORMAT_BYTE});
    addPeriodicBlockFaults(options.faults.rules, periodic.errorEvery,
                           {e_action::ADC_ERROR, e_action::INTERNAL_ERROR});
    addPeriodicBlockFaults(options.faults.rules, periodic.floodEvery, {e_action::GAP_FLOOD});
    return -1;
}

// A reply can have several entries in the list, hence the maximum; 0 when it has none.
long long longestStallIn(const std::vector<emulator::t_stall>& stalls, uint64_t reply) {
    long long longest = 0;
    for (const emulator::t_stall& stall : stalls)
        if (stall.reply == reply) longest = std::max<long long>(longest, stall.length.count());
    return longest;
}

void printCounts(const emulator::Emulator& device) {
    std::printf("sent:");
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel)
        std::printf(" %llu", static_cast<unsigned long long>(device.samplesSent(channel)));
    std::printf("\nblock commands:");
    for (const char* command : c_blockCommands)
        std::printf(" %zu", device.commandCount(command));
    // Fetched once, so that the total, the longest stall and the figures per block all come from
    // the same list.
    const std::vector<emulator::t_stall> stalls = device.stalls();
    long long longest = 0;
    for (const emulator::t_stall& stall : stalls)
        longest = std::max<long long>(longest, stall.length.count());
    std::printf("\nstalls: %zu %lld\n", stalls.size(), longest);
    for (const emulator::t_block& block : device.blocks())
        if (block.stalled)
            std::printf("stalled block: %d %llu %u %lld\n", block.channel,
                        static_cast<unsigned long long>(block.firstSample), block.samples,
                        longestStallIn(stalls, block.reply));
    for (const emulator::t_block& block : device.refusedBlocks())
        std::printf("refused block: %d %llu %u %d\n", block.channel,
                    static_cast<unsigned long long>(block.firstSample), block.samples,
                    block.cut ? 1 : 0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    emulator::t_options options;
    const int parsed = parseArguments(argc, argv, options);
    if (parsed >= 0) return parsed;

    // Installed before start(), so that a signal arriving during start-up only sets the flag; the
    // loop below then ends at once and the normal shutdown follows.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    emulator::Emulator device(options);
    if (!device.start()) {
        std::fprintf(stderr, "zav-emulator: %s\n", device.lastError().c_str());
        return 1;
    }
    std::printf("%s\n", device.ptyPath().c_str());
    // When stdout is a pipe or a file it is buffered in full, and a program waiting for the path
    // would not see it while the emulator runs.
    std::fflush(stdout);
    // A signal usually cuts the sleep short; one that lands between the test and the sleep is
    // noticed within about 50 ms.
    while (!g_stop)
        usleep(50000);
    device.stop();
    printCounts(device);
    return 0;
}
