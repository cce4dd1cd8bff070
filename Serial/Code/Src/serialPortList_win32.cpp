// The COM ports of the registry's device map, through the same name filter as every backend.

#if defined(_WIN32)

#include <JUX/serial.h>

#include "serialPortList.h"

#include <windows.h>

#include <algorithm>

namespace JUX {

std::vector<uint32> Serial::get_available_comPortNumbers() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return {};

    constexpr DWORD c_bufferSize = 256;
    std::vector<serialPortList::t_portName> names;
    // The first value that does not come back whole ends the listing: no more values, or a
    // name or text too long for its buffer.
    for (DWORD index = 0;; ++index) {
        char name[c_bufferSize];
        BYTE data[c_bufferSize];
        DWORD nameSize = c_bufferSize;
        DWORD dataSize = c_bufferSize;
        DWORD type = 0;
        if (RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize) !=
            ERROR_SUCCESS)
            break;
        // Only the value's text names the port, never the value's name.
        if (type != REG_SZ) {
            names.emplace_back();
            continue;
        }
        names.emplace_back(
            std::string(reinterpret_cast<const char*>(data), std::min(dataSize, c_bufferSize)));
    }
    RegCloseKey(key);
    return serialPortList::filter_comPortNames(names);
}

} // namespace JUX

#endif
