#pragma once

#include <JUX/defines.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace JUX {

// One open serial port, opened exclusively. Nothing throws: failures show as JUX::FAIL,
// an empty vector, zero, or an object whose is_valid() is false.
class Serial {
public:
    enum class e_dataBits : int { _7 = 7, _8 = 8, _9 = 9 };
    enum class e_parity : int { NONE = 0, ODD = 1, EVEN = 2, MARK = 3, SPACE = 4 };
    enum class e_stopBits : int { _1 = 0, _1_5 = 1, _2 = 2 };

    Serial(uint32 baudRate, uint32 comPortNumber, e_dataBits dataBits, e_parity parity,
           e_stopBits stopBits, uint32 timeout_ms);
    Serial(const Serial&) = delete;
    Serial(Serial&& serial) noexcept;
    ~Serial();
    Serial& operator=(const Serial&) = delete;
    Serial& operator=(Serial&& serial) noexcept;

    feedback tx(const std::vector<uint8>& data);
    feedback tx(const std::vector<uint8>& data, uint32& numberOfBytesSent);
    std::vector<uint8> rx(uint32 numberOfBytes);
    feedback rx(uint32 numberOfBytes, std::vector<uint8>& data);
    uint32 get_numberOfUnread();
    bool is_empty();
    feedback set_dtr(bool enable);
    feedback set_rts(bool enable);
    bool is_valid() const;
    // True when the port could not be opened because another program holds it.
    bool is_inUse() const;

    static std::vector<uint8> get_available_comPorts();
    static std::vector<uint32> get_available_comPortNumbers();

private:
#if defined(_WIN32)
    // A Windows HANDLE, without the system header in every user of the class.
    using t_handle = void*;
    static t_handle invalid_handle() noexcept {
        return reinterpret_cast<t_handle>(~std::uintptr_t{0}); // INVALID_HANDLE_VALUE
    }
#else
    // Stand-in for the Windows handle: a file descriptor, -1 when no port is open.
    using t_handle = int;
    static constexpr t_handle invalid_handle() noexcept {
        return -1;
    }
#endif

    t_handle m_handle;
    std::atomic<bool> m_deviceLost;
    // The driver keeps no time-outs here, so the object does: the total read time-out and the
    // per-byte allowance of writes (see get_writeTimeoutMultiplier).
    uint32 m_timeout_ms;
    uint32 m_writeTimeoutMultiplier;
    // Bytes taken from the driver and not yet handed out: a read takes everything that is
    // there in one call, rx hands it out as asked. They count as unread, so a flush drops
    // them too. m_received[m_receivedFirst..m_receivedEnd) are the bytes waiting.
    std::vector<uint8> m_received;
    uint32 m_receivedFirst;
    uint32 m_receivedEnd;
    // Time one byte takes on the line (start bit, 8 data bits, stop bit); 0 where unused. Once
    // a reply has begun, the rest cannot come sooner than the line carries it.
    uint32 m_byteTime_ns = 0;
    bool m_inUse = false;

    static feedback configure(t_handle handle, uint32 baudRate, e_dataBits dataBits,
                              e_parity parity, e_stopBits stopBits, uint32 timeout_ms);
    feedback transfer(bool write, uint8* data, uint32 numberOfBytes,
                      uint32& numberOfBytesTransferred);
    void check_deviceLost();
    // Hands out up to numberOfBytes buffered bytes; gives how many.
    uint32 take_received(uint8* data, uint32 numberOfBytes);
    uint32 get_numberOfReceived() const;
    static void close_handle(t_handle handle);
};

} // namespace JUX
