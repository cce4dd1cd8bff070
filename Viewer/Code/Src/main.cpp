/*
 * Prints one fixed line of text and exits with status 0.
 */
#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::puts("KIVO: the window is not built yet.");
    return 0;
}
