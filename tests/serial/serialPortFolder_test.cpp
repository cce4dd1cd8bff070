// Port numbers through the port folder: COM<n> links to character devices.

#include "ptyPort.h"

#include <JUX/serial.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using JUX::Serial;

// The braces widen both uint8 and uint32 elements, so a wanted 300 cannot match a byte of 44.
template <typename T> std::size_t count_of(const std::vector<T>& values, uint32 value) {
    return static_cast<std::size_t>(
        std::count_if(values.begin(), values.end(), [&](T v) { return uint32{v} == value; }));
}

bool opens(uint32 port) {
    return Serial(921600, port, Serial::e_dataBits::_8, Serial::e_parity::NONE,
                  Serial::e_stopBits::_1, 100)
        .is_valid();
}

// Each ScopedEnv saves its variable before a test body changes it. Members are destroyed in
// reverse order, so the environment is back before the folder and the terminal go.
class PortFolder : public ::testing::Test {
protected:
    // A fatal failure here skips the test body; with an empty root the links would land in the
    // working directory.
    void SetUp() override {
        ASSERT_TRUE(pty.is_open());
        ASSERT_FALSE(root.path().empty());
    }

    serialTest::PtyPair pty;
    serialTest::TempFolder root;
    serialTest::ScopedEnv portDir{"KIVO_PORT_DIR"};
    serialTest::ScopedEnv dataHome{"XDG_DATA_HOME"};
    serialTest::ScopedEnv home{"HOME"};
};

TEST_F(PortFolder, ListsLinkedPortsAndSkipsDanglingOnes) {
    const fs::path folder = root.path();
    portDir.set(folder.string());
    ASSERT_TRUE(serialTest::link_port(folder, 5, pty.slavePath()));
    // 300 does not fit in a byte, so the uint32 list can hold it and the uint8 list cannot.
    ASSERT_TRUE(serialTest::link_port(folder, 300, pty.slavePath()));
    ASSERT_TRUE(serialTest::link_port(folder, 7, folder / "unplugged"));
    // The right name on a regular file, then a device under a lower-case name and one without a
    // number: none may count as a port.
    std::ofstream(folder / "COM9") << "not a device";
    fs::create_symlink(pty.slavePath(), folder / "com6");
    fs::create_symlink(pty.slavePath(), folder / "notes");

    const std::vector<uint32> numbers = Serial::get_available_comPortNumbers();
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_EQ(count_of(numbers, 5), 1u); // the link shadows a USB device of the same number
    EXPECT_EQ(count_of(numbers, 300), 1u);
    EXPECT_EQ(count_of(numbers, 7), 0u);
    EXPECT_EQ(count_of(numbers, 9), 0u);
    EXPECT_EQ(count_of(numbers, 6), 0u);

    const std::vector<uint8> ports = Serial::get_available_comPorts();
    EXPECT_EQ(count_of(ports, 5), 1u);
    // 300 % 256 is 44. Comparing with the full list rather than with zero allows for a real port
    // 44 on the machine.
    EXPECT_EQ(count_of(ports, 300 % 256), count_of(numbers, 300 % 256)); // 300 dropped, not cut
    EXPECT_EQ(count_of(ports, 7), 0u);

    EXPECT_TRUE(opens(5));
    EXPECT_FALSE(opens(7));
    EXPECT_FALSE(opens(9));
}

TEST_F(PortFolder, LinkWithLeadingZerosStandsForItsNumber) {
    portDir.set(root.path().string());
    // Created directly because link_port writes the number without leading zeros.
    fs::create_symlink(pty.slavePath(), root.path() / "COM012");
    // A dangling alias of the same number, first by name, neither lists nor hides the live one.
    fs::create_symlink(root.path() / "unplugged", root.path() / "COM0012");
    EXPECT_EQ(count_of(Serial::get_available_comPortNumbers(), 12), 1u);
    EXPECT_TRUE(opens(12));
}

struct t_folderCase {
    const char* name;
    bool setPortDir;
    const char* dataHome; // relative to the temporary root; nullptr: unset
    bool setHome;
    fs::path portFolder; // relative to the temporary root
};

TEST_F(PortFolder, DefaultFolderLiesInLocalApplicationData) {
    // Rows run from the strongest source to the weakest. Weaker sources stay set, and the link
    // lies just in the expected folder, so finding it shows which source won.
    const t_folderCase cases[] = {
        {"KIVO_PORT_DIR", true, "data", true, "ports"},
        {"XDG_DATA_HOME", false, "data", true, "data/KIVO/Ports"},
        {"HOME", false, nullptr, true, "home/.local/share/KIVO/Ports"},
        {"relative XDG_DATA_HOME ignored", false, "", true, "home/.local/share/KIVO/Ports"},
    };
    uint32 port = 20;
    for (const t_folderCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++port; // a fresh number per case, so an earlier case's link cannot answer
        if (c.setPortDir)
            portDir.set((root.path() / "ports").string());
        else
            portDir.unset();
        // Null unsets the variable, text becomes an absolute path under the root, and empty text
        // selects a relative path, which must be passed over in favour of HOME.
        if (c.dataHome)
            dataHome.set(c.dataHome[0] ? (root.path() / c.dataHome).string() : "relative/data");
        else
            dataHome.unset();
        home.set((root.path() / "home").string());

        ASSERT_TRUE(serialTest::link_port(root.path() / c.portFolder, port, pty.slavePath()));
        EXPECT_EQ(count_of(Serial::get_available_comPortNumbers(), port), 1u);
        EXPECT_TRUE(opens(port));
    }
}

} // namespace
