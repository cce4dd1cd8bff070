// Members of JUX::Serial that need no platform call of their own.

#include <JUX/serial.h>

#include "serialPortList.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace JUX {

// The source gives up its handle and its buffer range, so its destructor closes nothing and its
// is_valid() turns false. An atomic cannot be moved, hence the load.
Serial::Serial(Serial&& serial) noexcept
    : m_handle(std::exchange(serial.m_handle, invalid_handle())),
      m_deviceLost(serial.m_deviceLost.load()), m_timeout_ms(serial.m_timeout_ms),
      m_writeTimeoutMultiplier(serial.m_writeTimeoutMultiplier),
      m_received(std::move(serial.m_received)),
      m_receivedFirst(std::exchange(serial.m_receivedFirst, 0)),
      m_receivedEnd(std::exchange(serial.m_receivedEnd, 0)), m_byteTime_ns(serial.m_byteTime_ns),
      m_inUse(serial.m_inUse) {}

Serial& Serial::operator=(Serial&& serial) noexcept {
    // Without this check a self-move would close the port and then keep the closed handle.
    if (this == &serial) return *this;
    if (m_handle != invalid_handle()) close_handle(m_handle);
    m_handle = std::exchange(serial.m_handle, invalid_handle());
    m_deviceLost = serial.m_deviceLost.load();
    m_timeout_ms = serial.m_timeout_ms;
    m_writeTimeoutMultiplier = serial.m_writeTimeoutMultiplier;
    m_received = std::move(serial.m_received);
    m_receivedFirst = std::exchange(serial.m_receivedFirst, 0);
    m_receivedEnd = std::exchange(serial.m_receivedEnd, 0);
    m_byteTime_ns = serial.m_byteTime_ns;
    m_inUse = serial.m_inUse;
    return *this;
}

Serial::~Serial() {
    // Tests the handle and not is_valid(): after a device loss the handle is still open and must
    // be released.
    if (m_handle != invalid_handle()) close_handle(m_handle);
}

feedback Serial::tx(const std::vector<uint8>& data) {
    uint32 numberOfBytesSent = 0;
    return tx(data, numberOfBytesSent);
}

feedback Serial::tx(const std::vector<uint8>& data, uint32& numberOfBytesSent) {
    numberOfBytesSent = 0;
    if (!is_valid()) return FAIL;
    if (data.empty()) return OK;
    const uint32 numberOfBytes = static_cast<uint32>(data.size());
    // transfer takes a mutable pointer for both directions; a write never changes the bytes.
    const feedback result =
        transfer(true, const_cast<uint8*>(data.data()), numberOfBytes, numberOfBytesSent);
    // transfer can return OK on a time-out, so the count decides: 10 of 64 bytes sent is FAIL,
    // with numberOfBytesSent at 10.
    if (result != OK || numberOfBytesSent < numberOfBytes) return FAIL;
    return OK;
}

std::vector<uint8> Serial::rx(uint32 numberOfBytes) {
    std::vector<uint8> data;
    rx(numberOfBytes, data);
    return data;
}

feedback Serial::rx(uint32 numberOfBytes, std::vector<uint8>& data) {
    data.clear();
    if (!is_valid()) return FAIL;
    if (numberOfBytes == 0) return OK;
    data.resize(numberOfBytes);
    uint32 numberOfBytesRead = 0;
    const feedback result = transfer(false, data.data(), numberOfBytes, numberOfBytesRead);
    // Cut to what arrived, also on failure. A time-out after 3 of 8 bytes can give OK with 3
    // bytes, so callers must check the size.
    data.resize(numberOfBytesRead);
    return result;
}

// With first 4 and end 10, a request for 8 copies 6 bytes and resets both indexes to 0. The driver
// is not asked for more; that is up to transfer.
uint32 Serial::take_received(uint8* data, uint32 numberOfBytes) {
    const uint32 taken = std::min(numberOfBytes, get_numberOfReceived());
    if (taken == 0) return 0;
    std::memcpy(data, m_received.data() + m_receivedFirst, taken);
    m_receivedFirst += taken;
    if (m_receivedFirst == m_receivedEnd) m_receivedFirst = m_receivedEnd = 0;
    return taken;
}

uint32 Serial::get_numberOfReceived() const {
    // Cannot wrap below zero, since take_received never moves first past end.
    return m_receivedEnd - m_receivedFirst;
}

bool Serial::is_empty() {
    // Also true for a port that is not valid, because the unread count is then 0.
    return get_numberOfUnread() == 0;
}

bool Serial::is_valid() const {
    return m_handle != invalid_handle() && !m_deviceLost.load();
}

bool Serial::is_inUse() const {
    return m_inUse;
}

std::vector<uint8> Serial::get_available_comPorts() {
    return serialPortList::narrow_comPortNumbers(get_available_comPortNumbers());
}

} // namespace JUX
