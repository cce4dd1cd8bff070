// The KIVO executable in command-line mode, run as a subprocess against the emulator.

#include "commandLine.h"
#include "firmwareImage.h"
#include "link/deviceFixture.h"
#include "link/firmwareImageFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

// POSIX leaves this declaration to the program. Handing it to posix_spawn gives the child the
// test's own environment, which is how KIVO learns the port folder.
extern char** environ;

namespace linktest {
namespace {

// Compared byte for byte with the program's output, so spacing and the \r\n line ends count. A
// change to the program's help text has to be made here too.
const std::string usage =
    "ZAV Viewer 2.0 - command line mode (no window)\r\n"
    "  KIVO --port COM<n> [--command \"<SCPI>\" ...] [--update <firmware.bin>]\r\n"
    "  --port COM<n>        serial port of the device (USB-C or optical converter), 2000000 baud "
    "(older firmware 921600, detected)\r\n"
    "  --command \"<SCPI>\"   sends a command and prints the answer, can be given several "
    "times\r\n"
    "  --update <file>      firmware update with the TELM updater (same procedure as in the "
    "window)\r\n"
    "  Commands run first, then the update. Exit code: 0 success, 1 error, 2 wrong arguments.\r\n"
    "  Without arguments KIVO opens its window as usual.\r\n";

// The emulator's identification with its default options. Its length of 40 characters also enters
// the byte count after which the vanishing device hangs up.
const std::string idnReply = "ZAV2-S SW V2.1 HW V1.3 SN SN0123456789AB";

// The exit code stays -1 when the pipe or the start fails, or when a signal ends the child, so
// such a run cannot pass for one of the program's own codes 0, 1 and 2.
struct KivoRun {
    int exitCode = -1;
    std::string output;
};

// Runs KIVO with args and collects its standard output; the port folder comes by environment.
KivoRun runKivo(const std::vector<std::string>& args) {
    KivoRun run;
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child. The copy that dup2 makes on standard
    // output does not inherit the flag, so that one stays open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return run;
    std::vector<std::string> argvStrings{KIVO_EXE};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    // posix_spawn wants writable char pointers ending in a null. They point into argvStrings,
    // which therefore must not change or go away until the child has been started.
    std::vector<char*> argv;
    for (std::string& arg : argvStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, KIVO_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write end before reading; while it is open, read would never
    // report the end of the output and the loop would hang.
    close(pipeFds[1]);
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n;
        // The output is drained before waitpid. Waiting first could block both sides for ever once
        // the child had filled the pipe.
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            run.output.append(buffer, n);
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            run.exitCode = WEXITSTATUS(status);
    }
    close(pipeFds[0]);
    return run;
}

// Ends each text with \r\n, as the program does. A reply that keeps its own carriage return
// therefore ends in \r\r\n in the expected output.
std::string lines(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts)
        joined += text + "\r\n";
    return joined;
}

// Binary mode keeps the bytes as they are. An empty vector still creates the file, with a length
// of zero.
void writeFile(const std::filesystem::path& path, const std::vector<uint8>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Builds the expected line from the image that should be sent, not from the file holding it. The
// longest possible text has 40 characters, so the 64-byte buffer does not cut it.
std::string imageLine(const std::vector<uint8>& image) {
    char text[64];
    std::snprintf(text, sizeof text, "Image: %u bytes, CRC-32 %08X",
                  static_cast<uint32>(image.size()), crc32(image));
    return text;
}

using CommandLine = DeviceTest;

TEST_F(CommandLine, HelpPrintsUsageByteForByte) {
    for (const char* option : {"--help", "-h", "/?"}) {
        const KivoRun run = runKivo({option});
        EXPECT_EQ(run.exitCode, 0) << option;
        EXPECT_EQ(run.output, usage) << option;
    }
}

struct ArgumentCase {
    std::vector<std::string> args;
    std::string before; // lines printed ahead of the usage text
    int exitCode;
};

TEST_F(CommandLine, WrongArgumentsPrintUsage) {
    // Two port numbers test for wrap-around: 4294967303 is 2^32 + 7 and would become 7 in 32 bits,
    // and -18446744073709551609 is 7 - 2^64 and would become 7 in unsigned 64 bits. Both must be
    // refused, not taken as COM7. An unknown argument outranks --help and gives 2, while --help
    // after a valid command gives 0 and the command is not run.
    const ArgumentCase cases[] = {
        {{"--bogus"}, "Unknown or incomplete argument: --bogus\r\n", 2},
        {{"--help", "--bogus"}, "Unknown or incomplete argument: --bogus\r\n", 2},
        {{"--command", "*IDN?", "--port"}, "Unknown or incomplete argument: --port\r\n", 2},
        {{"--port", "7", "--update"}, "Unknown or incomplete argument: --update\r\n", 2},
        {{"--port", "7", "--command"}, "Unknown or incomplete argument: --command\r\n", 2},
        {{"--port", "7"}, "", 2},
        {{"--port", "COM", "--command", "*IDN?"}, "", 2},
        {{"--port", "Com7", "--command", "*IDN?"}, "", 2},
        {{"--port", "COM300", "--command", "*IDN?"}, "", 2},
        {{"--port", "0", "--command", "*IDN?"}, "", 2},
        {{"--port", "-1", "--command", "*IDN?"}, "", 2},
        {{"--port", "4294967303", "--command", "*IDN?"}, "", 2},
        {{"--port", "-18446744073709551609", "--command", "*IDN?"}, "", 2},
        {{"--command", "*IDN?"}, "", 2},
        {{"--port", "7", "--command", "*IDN?", "--help"}, "", 0},
    };
    // An emulator is running although no case should reach it: only then does its empty command
    // list say something.
    startEmulator(options());
    for (const ArgumentCase& c : cases) {
        const KivoRun run = runKivo(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << testing::PrintToString(c.args);
        EXPECT_EQ(run.output, c.before + usage) << testing::PrintToString(c.args);
    }
    // None of them opened the port.
    EXPECT_TRUE(device().commands().empty());
}

TEST_F(CommandLine, NoDeviceOnPort) {
    // No emulator is started here, so both baud rates go unanswered.
    const KivoRun run = runKivo({"--port", "COM9", "--command", "*IDN?"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output,
              "Error: no ZAV device answers on COM9 (2000000 and 921600 baud tried).\r\n");
}

TEST_F(CommandLine, APortHeldByAnotherProgramIsSaidToBeInUse) {
    startEmulator(options());
    // The test process holds the port while KIVO runs as a separate process. The message has to
    // differ from the one for a port where no device answers.
    const JUX::Serial holder(2000000, comPort, JUX::Serial::e_dataBits::_8,
                             JUX::Serial::e_parity::NONE, JUX::Serial::e_stopBits::_1, 100);
    ASSERT_TRUE(holder.is_valid());
    const KivoRun run = runKivo({"--port", "COM7", "--command", "*IDN?"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "Error: COM7 is in use by another program.\r\n");
}

// A device must not reach the user's terminal with control sequences (title, screen, bell).
TEST_F(CommandLine, RepliesReachTheTerminalWithoutItsControlCharacters) {
    emulator::t_options o = options();
    o.faults.rules.push_back({":MEAS:TEMP", emulator::e_action::REPLY,
                              "\x1b]0;t\x07\x1b[2J\x9b\xc2\x9b-\x7f\x01x\ty\xc3\x9c\r"});
    startEmulator(o);
    const KivoRun run = runKivo({"--port", "7", "--command", ":MEAS:TEMP"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(
        run.output,
        lines({":MEAS:TEMP -> \\x1B]0;t\\x07\\x1B[2J\\x9B\\u009B-\\x7F\\x01x\\x09y\xc3\x9c\r"}));
}

// Only the reply's last carriage return is kept: one inside it would return the cursor and let
// the rest of the reply overwrite what was printed before it.
TEST_F(CommandLine, ACarriageReturnInsideAReplyCannotOverwriteTheLine) {
    emulator::t_options o = options();
    o.faults.rules.push_back({":MEAS:TEMP", emulator::e_action::REPLY, "25.1 degC\rFAKE\r"});
    startEmulator(o);
    const KivoRun run = runKivo({"--port", "7", "--command", ":MEAS:TEMP"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, lines({":MEAS:TEMP -> 25.1 degC\\x0DFAKE\r"}));
}

TEST(CliTerminalText, EscapesWhatATerminalWouldActOnAndKeepsTheRest) {
    // The text with a zero byte needs its explicit length 3, or the string would end after the
    // "a". C2 9F is the last control character of its range and is escaped, while C2 A0, the next
    // character, stays. Invalid sequences are escaped byte by byte, so nothing of them reaches the
    // terminal raw. Of two carriage returns at the end, the last one alone is kept.
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain text, \"quoted\" \\ 1.5 V", "plain text, \"quoted\" \\ 1.5 V"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[31mred", "\\x1B[31mred"},
        {"tab\tand cr\r", "tab\\x09and cr\r"},
        {"cr\rinside\r", "cr\\x0Dinside\r"},
        {"\r\r", "\\x0D\r"},
        {"line\nfeed", "line\\x0Afeed"},
        {"\xc2\x85\xc2\x9f\xc2\xa0", "\\u0085\\u009F\xc2\xa0"},
        {"\xf0\x9f\x94\x8b \xe2\x82\xac", "\xf0\x9f\x94\x8b \xe2\x82\xac"},
        {"\xc0\x9b", "\\xC0\\x9B"},                   // overlong ESC
        {"\xe0\x80\x9b", "\\xE0\\x80\\x9B"},          // overlong ESC in three bytes
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},          // surrogate
        {"cut \xe2\x82", "cut \\xE2\\x82"},           // sequence cut at the end
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}, // beyond U+10FFFF
    };
    for (const auto& c : cases)
        EXPECT_EQ(cliTerminalText(c.text), c.shown) << c.shown;
}

TEST_F(CommandLine, PrintsRepliesInOrderOnAnyPortSpelling) {
    startEmulator(options());
    for (const char* port : {"COM7", "com7", "7"}) {
        // The port is given twice and the later one wins, also for the command that stands before
        // it. If COM3 were used for the first command, no device would answer.
        const KivoRun run = runKivo(
            {"--port", "3", "--command", "*IDN?", "--port", port, "--command", ":SETT:GOSR"});
        EXPECT_EQ(run.exitCode, 0) << port;
        EXPECT_EQ(run.output, lines({"*IDN? -> " + idnReply, ":SETT:GOSR -> 16384"})) << port;
    }
}

TEST_F(CommandLine, UnansweredCommandKeepsExitCode) {
    emulator::t_options o = options();
    // One command gets no reply at all, the other gets one ending in \r\n. The line ends at the
    // \n, so the \r stays part of the reply and is printed.
    o.faults.rules.push_back({":MEAS:TEMP", emulator::e_action::SILENCE, "", 0, -1});
    o.faults.rules.push_back({":SETT:GPWR", emulator::e_action::CRLF, "", 0, -1});
    startEmulator(o);
    const KivoRun run =
        runKivo({"--port", "7", "--command", ":MEAS:TEMP", "--command", ":SETT:GPWR"});
    // A command without an answer is reported in the output but does not turn the run into an
    // error.
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, lines({":MEAS:TEMP -> (no answer within 5 s)", ":SETT:GPWR -> VLP\r"}));
}

TEST_F(CommandLine, UpdateRunsAfterCommandsWithProgressLines) {
    emulator::t_options o = options();
    o.update.newSoftwareVersion = "V2.2";
    startEmulator(o);
    // 768 bytes are exactly three blocks of 256. The share sent is shown rounded down to tens: 256
    // of 768 is 33 % and prints 30, 512 is 66 % and prints 60.
    const std::vector<uint8> app = validImage(768);
    // A file that starts with a copy of the updater is sent without it.
    std::vector<uint8> file(2048 + app.size(), 0xFF);
    // Read as a little-endian word these four bytes are 0x080001C1. The rest of the first 2048
    // bytes stays 0xFF, and the application follows directly behind.
    file[4] = 0xC1;
    file[5] = 0x01;
    file[6] = 0x00;
    file[7] = 0x08;
    std::copy(app.begin(), app.end(), file.begin() + 2048);
    const std::filesystem::path path = folder() / "firmware.bin";
    writeFile(path, file);

    // The update is named first on the command line, yet the expected output has the command's
    // answer ahead of it.
    const KivoRun run = runKivo({"--update", path.string(), "--port", "7", "--command", "*IDN?"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, lines({
                              "*IDN? -> " + idnReply,
                              imageLine(app),
                              "Device ready, sending 3 blocks of 256 bytes",
                              "30 % sent",
                              "60 % sent",
                              "100 % sent",
                              "All blocks sent, the device checks the image and restarts",
                              "Waiting for the restart of the device",
                              "Reconnected to COM7",
                              "*IDN? -> ZAV2-S SW V2.2 HW V1.3 SN SN0123456789AB",
                              "Firmware update successful.",
                          }));
    // The device must have received the 768 application bytes, not the 2816 bytes of the file.
    EXPECT_EQ(device().receivedImage(), app);
}

TEST_F(CommandLine, BadFirmwareFilesAreRefusedBeforeSending) {
    startEmulator(options());
    const std::filesystem::path missing = folder() / "missing.bin";
    const std::filesystem::path empty = folder() / "empty.bin";
    const std::filesystem::path foreign = folder() / "foreign.bin";
    writeFile(empty, {});
    // Starts from an image that would be accepted and changes a single byte, so the refusal can
    // come from nothing else.
    std::vector<uint8> foreignImage = validImage(300);
    foreignImage[12] = 0x63;
    writeFile(foreign, foreignImage);
    // A FIFO without a writer would block the open for ever.
    const std::filesystem::path fifo = folder() / "pipe.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {missing, "Error: The file " + missing.string() + " cannot be read."},
        {folder(), "Error: The file " + folder().string() + " cannot be read."},
        {fifo, "Error: The file " + fifo.string() + " cannot be read."},
        {empty, "Error: The file is too small for a firmware image."},
        {foreign, "Error: The firmware is made for another microcontroller."},
    };
    for (const auto& [path, message] : cases) {
        // The command is given after the file, but its answer comes before the file's error: a bad
        // file does not keep the commands from running, it only makes the exit code 1.
        const KivoRun run =
            runKivo({"--port", "7", "--update", path.string(), "--command", ":CHAN:MGET"});
        EXPECT_EQ(run.exitCode, 1) << path;
        EXPECT_EQ(run.output, lines({":CHAN:MGET -> 0", message})) << path;
    }
    // An empty result means the emulator never got as far as judging an image, so each file was
    // refused on the host.
    EXPECT_EQ(device().updateResult(), "");
}

TEST_F(CommandLine, DeviceVanishingMidUpdateFails) {
    emulator::t_options o = options();
    // Gone right after the first block's ACK: identification line, "Ready" line, one ACK.
    o.faults.hangupAfterBytes = static_cast<int64_t>(idnReply.size() + 1 + 6 + 1);
    startEmulator(o);
    const std::filesystem::path path = folder() / "firmware.bin";
    // 700 bytes give blocks of 256, 256 and 188, hence "of 3" in the error.
    writeFile(path, validImage(700));
    const KivoRun run = runKivo({"--port", "7", "--update", path.string()});
    EXPECT_EQ(run.exitCode, 1);
    // The emulator lets the program read the ACK before the pty goes and sends nothing after
    // it, so block 1 passes and block 2 goes unanswered.
    EXPECT_EQ(run.output,
              lines({imageLine(validImage(700)), "Device ready, sending 3 blocks of 256 bytes",
                     "30 % sent", "Error on sending block 2 of 3 (no answer)."}));
}

// In-process runs, to see the port released whichever way the mode ends.
TEST_F(CommandLine, PortIsClosedAtTheEnd) {
    emulator::t_options o = options();
    // Lets the last run send its whole image and fail only at the device's verdict, which is a
    // later way out than the bad file's.
    o.update.verdictReject = true;
    startEmulator(o);
    const std::filesystem::path good = folder() / "good.bin";
    const std::filesystem::path bad = folder() / "bad.bin";
    writeFile(good, validImage(300));
    writeFile(bad, {1, 2, 3});
    // These go straight to commandLine, so each list starts with the program name, which runKivo
    // otherwise puts in front.
    const std::vector<std::string> runs[] = {
        {"KIVO", "--port", "7", "--command", "*IDN?"},
        {"KIVO", "--port", "7", "--update", bad.string()},
        {"KIVO", "--port", "7", "--update", good.string()},
    };
    // In the order of the runs: a command that succeeds, a file too small to be an image, and an
    // image the device turns down.
    const int exitCodes[] = {0, 1, 1};
    for (std::size_t i = 0; i < std::size(runs); ++i) {
        EXPECT_EQ(commandLine(runs[i]), exitCodes[i]) << i;
        EXPECT_EQ(serial.load(), nullptr) << i;
        // Opening the port again is the real proof of release, since a port still held would be
        // refused as in use. The object lives for one pass of the loop, so it does not stand in
        // the way of the next run.
        JUX::Serial again(2000000, comPort, JUX::Serial::e_dataBits::_8,
                          JUX::Serial::e_parity::NONE, JUX::Serial::e_stopBits::_1, 100);
        EXPECT_TRUE(again.is_valid()) << i;
    }
    // This verdict can come only from the last run; the three-byte file is refused before anything
    // is sent.
    EXPECT_EQ(device().updateResult(), "rejected");
}

} // namespace
} // namespace linktest
