#pragma once
// Fault rules: which command gets a disturbed reply, and what the disturbance does to bytes.

#include "emulator.h"

#include <optional>
#include <string>
#include <vector>

namespace emulator {

// The first rule for `command` that is due and has applications left, counted down; none when
// no rule applies. Counts the command in every rule of it.
std::optional<t_rule> takeRule(std::vector<t_rule>& rules, const std::string& command);

// A text reply with its line end; "\r\n" when asked for.
std::vector<uint8> textReply(const std::string& text, bool crlf);

// Cuts a reply to its first half (at least one byte is dropped).
void cutInHalf(std::vector<uint8>& reply);

} // namespace emulator
