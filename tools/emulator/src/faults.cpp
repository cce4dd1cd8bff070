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

} // namespace emulator
