#pragma once
// What a USB serial adapter does to the timing of a reply: the parts of a reply and how long
// after the reply's start each goes out on the program's side.

#include "emulator.h"

#include <chrono>
#include <vector>

namespace emulator {

struct t_part {
    std::vector<uint8> bytes;
    std::chrono::milliseconds after{0}; // after the start of its reply
};

// Cuts a reply in two at half its bytes; the second half goes out `pause` after the first.
std::vector<t_part> splitInTwo(std::vector<t_part> parts, std::chrono::milliseconds pause);

// The parts of reply number `reply` (counted from 1) as the adapter passes them on.
std::vector<t_part> throughAdapter(std::vector<t_part> parts, uint64 reply,
                                   const t_adapter& adapter);

} // namespace emulator
