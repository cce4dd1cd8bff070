/*
 * Reschedules the parts of a reply: the bytes and their sequence stay as they are, only the cuts
 * between parts and their `after` times change. throughAdapter splits a reply first and holds back
 * incomplete packets second, so each half of a split reply has its own remainder that waits for
 * the latency timer.
 */
#include "adapter.h"

namespace emulator {

namespace {

using std::chrono::milliseconds;

size_t totalBytes(const std::vector<t_part>& parts) {
    size_t total = 0;
    for (const t_part& part : parts)
        total += part.bytes.size();
    return total;
}

// The bytes that fill whole packets go on at once, the rest when the latency timer runs out.
void holdPartialPacket(const t_part& part, milliseconds latency, std::vector<t_part>& out) {
    // The division rounds down to full packets: of 150 bytes, 124 go at once and 26 wait.
    const size_t whole = part.bytes.size() / c_adapterPacket * c_adapterPacket;
    const auto cut = part.bytes.begin() + static_cast<std::ptrdiff_t>(whole);
    if (whole > 0) out.push_back({{part.bytes.begin(), cut}, part.after});
    if (cut != part.bytes.end()) out.push_back({{cut, part.bytes.end()}, part.after + latency});
}

} // namespace

std::vector<t_part> splitInTwo(std::vector<t_part> parts, milliseconds pause) {
    size_t before = totalBytes(parts) / 2; // bytes before the cut not passed yet
    bool cutPassed = false;
    std::vector<t_part> out;
    for (t_part& part : parts) {
        // A part that ends exactly at the middle passes whole: with two parts of 4 bytes the cut
        // falls between them, and no empty piece is made.
        if (cutPassed || before >= part.bytes.size()) {
            if (cutPassed) part.after += pause;
            before -= cutPassed ? 0 : part.bytes.size();
            out.push_back(std::move(part));
            continue;
        }
        const auto cut = part.bytes.begin() + static_cast<std::ptrdiff_t>(before);
        if (before > 0) out.push_back({{part.bytes.begin(), cut}, part.after});
        out.push_back({{cut, part.bytes.end()}, part.after + pause});
        cutPassed = true;
    }
    return out;
}

std::vector<t_part> throughAdapter(std::vector<t_part> parts, uint64 reply,
                                   const t_adapter& adapter) {
    // Testing splitEvery first also avoids a modulo by zero.
    if (adapter.splitEvery > 0 && reply % adapter.splitEvery == 0)
        parts = splitInTwo(std::move(parts), milliseconds(adapter.split_ms));
    if (adapter.latency_ms == 0) return parts;
    std::vector<t_part> out;
    for (const t_part& part : parts)
        holdPartialPacket(part, milliseconds(adapter.latency_ms), out);
    return out;
}

} // namespace emulator
