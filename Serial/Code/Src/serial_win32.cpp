// Windows backend of JUX::Serial: "\\.\COM<n>" opened exclusively for overlapped I/O, the
// framing and time-outs in the driver, one overlapped operation with its own event per transfer.

#if defined(_WIN32)

#include <JUX/serial.h>

#include <windows.h>

#include <string>

namespace JUX {

namespace {

constexpr DWORD c_queueSize = 1048576;

bool wait_for_transfer(HANDLE handle, OVERLAPPED& overlapped, DWORD& numberOfBytesMoved) {
    if (GetOverlappedResult(handle, &overlapped, &numberOfBytesMoved, TRUE)) return true;
    // A transfer that ends on its total time-out completes with STATUS_TIMEOUT, a success
    // status: Windows reports it as success with fewer bytes, wine as a failure with
    // ERROR_TIMEOUT. Both are the time-out, not a fault of the port; the count is in
    // InternalHigh either way.
    if (GetLastError() != ERROR_TIMEOUT) return false;
    numberOfBytesMoved = static_cast<DWORD>(overlapped.InternalHigh);
    return true;
}

} // namespace

Serial::Serial(uint32 baudRate, uint32 comPortNumber, e_dataBits dataBits, e_parity parity,
               e_stopBits stopBits, uint32 timeout_ms)
    : m_handle(invalid_handle()), m_deviceLost(false), m_timeout_ms(timeout_ms),
      m_writeTimeoutMultiplier(0), m_receivedFirst(0), m_receivedEnd(0) {
    // The driver keeps the time-outs and the received bytes; the object's copies stay unused.
    // The prefix reaches every port number, not only COM1 to COM9.
    const std::string path = "\\\\.\\COM" + std::to_string(comPortNumber);
    const HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A port opened by another process (share mode 0) is refused this way.
        m_inUse = GetLastError() == ERROR_ACCESS_DENIED;
        return;
    }
    if (configure(handle, baudRate, dataBits, parity, stopBits, timeout_ms) != OK) {
        CloseHandle(handle);
        return;
    }
    m_handle = handle;
}

feedback Serial::configure(t_handle handle, uint32 baudRate, e_dataBits dataBits, e_parity parity,
                           e_stopBits stopBits, uint32 timeout_ms) {
    if (baudRate == 0) return FAIL;

    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (!GetCommState(handle, &dcb)) return FAIL;
    dcb.BaudRate = baudRate;
    dcb.ByteSize = static_cast<BYTE>(dataBits);
    dcb.Parity = static_cast<BYTE>(parity);
    dcb.StopBits = static_cast<BYTE>(stopBits);
    dcb.fBinary = 1;
    dcb.fParity = parity != e_parity::NONE ? 1 : 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 1;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = 0;
    if (!SetCommState(handle, &dcb)) return FAIL;

    // A read ends when all bytes are in or timeout_ms has passed; a write of n bytes may take
    // n x 12 bit times (rounded up to whole ms) + timeout_ms.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = timeout_ms;
    timeouts.WriteTotalTimeoutMultiplier = (baudRate + 11999) / baudRate;
    timeouts.WriteTotalTimeoutConstant = timeout_ms;
    if (!SetCommTimeouts(handle, &timeouts)) return FAIL;

    SetupComm(handle, c_queueSize, c_queueSize);
    PurgeComm(handle, PURGE_TXCLEAR | PURGE_RXCLEAR);
    return OK;
}

void Serial::close_handle(t_handle handle) {
    CloseHandle(handle);
}

feedback Serial::transfer(bool write, uint8* data, uint32 numberOfBytes,
                          uint32& numberOfBytesTransferred) {
    numberOfBytesTransferred = 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (overlapped.hEvent == nullptr) return FAIL;

    const BOOL completed = write ? WriteFile(m_handle, data, numberOfBytes, nullptr, &overlapped)
                                 : ReadFile(m_handle, data, numberOfBytes, nullptr, &overlapped);
    bool ok = false;
    DWORD numberOfBytesMoved = 0;
    if (completed || GetLastError() == ERROR_IO_PENDING)
        ok = wait_for_transfer(m_handle, overlapped, numberOfBytesMoved);
    CloseHandle(overlapped.hEvent);
    numberOfBytesTransferred = numberOfBytesMoved;
    if (ok) return OK;
    check_deviceLost();
    return FAIL;
}

// A port whose device has gone fails ClearCommError; a failed transfer on a working port does
// not.
void Serial::check_deviceLost() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(m_handle, &errors, &status)) m_deviceLost = true;
}

uint32 Serial::get_numberOfUnread() {
    if (!is_valid()) return 0;
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(m_handle, &errors, &status)) {
        m_deviceLost = true;
        return 0;
    }
    return status.cbInQue;
}

namespace {

feedback escape(HANDLE handle, DWORD function) {
    return EscapeCommFunction(handle, function) ? OK : FAIL;
}

} // namespace

feedback Serial::set_dtr(bool enable) {
    if (!is_valid()) return FAIL;
    if (escape(m_handle, enable ? SETDTR : CLRDTR) == OK) return OK;
    check_deviceLost();
    return FAIL;
}

feedback Serial::set_rts(bool enable) {
    if (!is_valid()) return FAIL;
    if (escape(m_handle, enable ? SETRTS : CLRRTS) == OK) return OK;
    check_deviceLost();
    return FAIL;
}

} // namespace JUX

#endif
