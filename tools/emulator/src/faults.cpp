#include "faults.h"

namespace emulator {

std::optional<t_rule> takeRule(std::vector<t_rule>& rules, const std::string& command) {
    std::optional<t_rule> taken;
    // Every rule of the command counts it, also once another has been taken, so that the
    // phases of rules sharing a period stay in step.
    for (t_rule& rule : rules) {
        if (rule.command != command) continue;
        const bool due = rule.every <= 1 || rule.seen % rule.every == rule.phase % rule.every;
        ++rule.seen;
        if (taken || rule.times == 0 || !due) continue;
        if (rule.times > 0) --rule.times;
        taken = rule;
    }
    return taken;
}

std::vector<uint8> textReply(const std::string& text, bool crlf) {
    std::vector<uint8> reply(text.begin(), text.end());
    if (crlf) reply.push_back('\r');
    reply.push_back('\n');
    return reply;
}

void cutInHalf(std::vector<uint8>& reply) {
    reply.resize(reply.size() / 2);
}

bool refusesBlock(e_action action) {
    switch (action) {
    case e_action::REPLY:
    case e_action::SILENCE:
    case e_action::HALF:
    case e_action::WRONG_LAST_BYTE:
    case e_action::WRONG_FORMAT_BYTE:
    case e_action::COUNT_ABOVE_MAX:
    case e_action::ADC_ERROR:
    case e_action::INTERNAL_ERROR:
    case e_action::GAP_FLOOD:
    case e_action::HANGUP:
        return true;
    case e_action::DELAY:
    case e_action::CRLF:
    case e_action::STALL:
    case e_action::GAP_CLAIM:
        return false;
    }
    return false;
}

} // namespace emulator
