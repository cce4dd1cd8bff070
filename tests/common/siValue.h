#pragma once

// The number a value text of the program means ("-600.42 mV", "3.2996 V", "12.50 µA"), in
// its unit: the printed number times its SI prefix.

#include <cstdlib>
#include <cstring>
#include <string>

inline double siValue(const std::string& text) {
    static const struct {
        const char* prefix;
        double factor;
    } c_prefixes[] = {{"G", 1e9},         {"M", 1e6},  {"k", 1e3},  {"m", 1e-3},
                      {"\xC2\xB5", 1e-6}, {"n", 1e-9}, {"p", 1e-12}};
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    while (*end == ' ')
        ++end;
    for (const auto& p : c_prefixes) {
        const size_t length = std::strlen(p.prefix);
        // A prefix is followed by the unit; a lone letter is the unit itself.
        if (std::strncmp(end, p.prefix, length) == 0 && end[length] != '\0')
            return number * p.factor;
    }
    return number;
}
