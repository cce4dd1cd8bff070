#pragma once

#include <chrono>
#include <thread>

namespace testutil {

// The bound of every wait for something that is bound to happen: so loose that only a hang
// reaches it, also on a machine whose cores are busy with other work and under a sanitizer.
inline constexpr std::chrono::seconds c_hang{120};

// Waits, boundedly (c_hang unless told), until `done` holds; false when it never did.
template <typename Done> bool eventually(Done done, std::chrono::seconds limit = c_hang) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace testutil
