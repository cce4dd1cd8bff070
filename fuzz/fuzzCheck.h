/*
 * Gives the fuzz targets a check that prints the file, line and text of a failed condition to
 * stderr before it aborts.
 */
#pragma once

// A failed check aborts, so libFuzzer keeps the input that caused it.

#include <cstdio>
#include <cstdlib>

// The do/while makes it one statement, so it can stand unbraced under an if.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
