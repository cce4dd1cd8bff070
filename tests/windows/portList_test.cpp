// The port list read from the registry's device map, which the test fills itself.

#include <JUX/serial.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace wintest {
namespace {

constexpr const char* c_deviceMap = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

struct Value {
    const char* name;
    DWORD type;
    std::string data; // stored as given: with or without a terminating NUL
};

// Value names are the drivers' device names and mean nothing to the list; a name that looks
// like a port and a text that does not must give nothing.
const std::vector<Value> c_values = {
    {"\\Device\\Serial0", REG_SZ, std::string("COM3", 5)},
    {"\\Device\\Serial1", REG_SZ, "COM10"},
    {"\\Device\\VCP0", REG_SZ, std::string("COM3", 5)},
    {"\\Device\\VCP1", REG_SZ, std::string("com4", 5)},
    {"\\Device\\VCP2", REG_SZ, "COM"},
    {"\\Device\\VCP3", REG_SZ, "COM1a"},
    {"\\Device\\VCP4", REG_SZ, "COM0123456789"},
    {"\\Device\\VCP5", REG_SZ, std::string("COM256", 7)},
    {"\\Device\\VCP6", REG_SZ, std::string("COM007\0COM8", 11)},
    {"COM99", REG_SZ, "USB"},
    {"\\Device\\VCP7", REG_DWORD, std::string("\x05\x00\x00\x00", 4)},
    {"\\Device\\VCP8", REG_EXPAND_SZ, std::string("COM5", 5)},
};

class PortList : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, c_deviceMap, 0, nullptr, REG_OPTION_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &m_key, nullptr),
                  ERROR_SUCCESS);
        clear();
    }

    // The values in this order (wine lists them in the order they were written).
    void write(const std::vector<Value>& values) {
        for (const Value& value : values)
            ASSERT_EQ(RegSetValueExA(m_key, value.name, 0, value.type,
                                     reinterpret_cast<const BYTE*>(value.data.data()),
                                     static_cast<DWORD>(value.data.size())),
                      ERROR_SUCCESS)
                << value.name;
    }

    void TearDown() override {
        if (m_key == nullptr) return;
        clear();
        RegCloseKey(m_key);
    }

private:
    void clear() {
        char name[256];
        for (DWORD size = sizeof name; RegEnumValueA(m_key, 0, name, &size, nullptr, nullptr,
                                                     nullptr, nullptr) == ERROR_SUCCESS;
             size = sizeof name)
            RegDeleteValueA(m_key, name);
    }

    HKEY m_key = nullptr;
};

TEST_F(PortList, RegistryTextsThroughTheNameFilter) {
    write(c_values);
    EXPECT_EQ(JUX::Serial::get_available_comPortNumbers(), (std::vector<uint32>{3, 3, 7, 10, 256}));
    EXPECT_EQ(JUX::Serial::get_available_comPorts(), (std::vector<uint8>{3, 3, 7, 10}));
}

// A text that does not fit the 256-byte buffer ends the listing, and so does the end of the
// values; an empty map lists nothing.
TEST_F(PortList, ListingEndsAtATextTooLongForItsBuffer) {
    EXPECT_TRUE(JUX::Serial::get_available_comPortNumbers().empty());
    write({{"\\Device\\Serial0", REG_SZ, "COM4"},
           {"\\Device\\Serial1", REG_SZ, "COM" + std::string(300, '1')},
           {"\\Device\\Serial2", REG_SZ, "COM2"}});
    EXPECT_EQ(JUX::Serial::get_available_comPortNumbers(), (std::vector<uint32>{4}));
}

} // namespace
} // namespace wintest
