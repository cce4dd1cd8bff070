/*
 * Captures an X display into a PNG, counts pixels of a colour in a loaded PNG and reads text out
 * of a part of one. Capturing and reading run command-line tools one after another through
 * runTool, which waits for the program to end, and a step starts only when the one before it
 * succeeded. The functions share no variables, just files: the intermediate ones are named after
 * the PNG and lie beside it, so two calls at once on one path would overwrite each other's. Pixel
 * counting works purely on the image loadPng returns.
 */
#include "screenshot.h"
#include "common/eventually.h"

#include "childProcess.h"

#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace {

constexpr auto c_toolTimeout = testutil::c_hang;

// Another `convert` may come first on PATH; ImageMagick's is this one.
constexpr const char* c_convert = "/usr/bin/convert";

// Success is exit code 0 alone; a run without an exit code is reported as -1. The tool's own
// output goes to standard error, so a failed test shows the reason.
bool runTool(const std::vector<std::string>& argv) {
    t_launch launch;
    launch.argv = argv;
    // ImageMagick and tesseract share their work among OpenMP threads that wait for one another
    // many times an image; with more runnable threads than cores each such wait lasts until the
    // last of them is scheduled again, and tesseract took minutes instead of a second. One
    // thread each.
    launch.environment = {"OMP_THREAD_LIMIT=1"};
    const t_runResult run = runProgram(launch, c_toolTimeout);
    if (run.exitCode == 0) return true;
    std::fprintf(stderr, "%s failed (%d): %s\n", argv[0].c_str(), run.exitCode.value_or(-1),
                 run.output.c_str());
    return false;
}

} // namespace

bool takeScreenshot(const std::string& display, const std::filesystem::path& png) {
    const std::filesystem::path xwd = std::filesystem::path(png).replace_extension(".xwd");
    const bool taken = runTool({findOnPath("xwd").string(), "-root", "-silent", "-display", display,
                                "-out", xwd.string()}) &&
                       runTool({c_convert, "xwd:" + xwd.string(), "png:" + png.string()});
    // The overload with an error code does not throw when xwd failed and left no file.
    std::error_code ignored;
    std::filesystem::remove(xwd, ignored);
    return taken;
}

t_image loadPng(const std::filesystem::path& png) {
    int width = 0, height = 0, channels = 0;
    // The 4 asks for RGBA whatever the file holds, so the buffer has width * height * 4 bytes even
    // when `channels` says 3.
    stbi_uc* pixels = stbi_load(png.c_str(), &width, &height, &channels, 4);
    if (pixels == nullptr) return {};
    t_image image{width, height, {pixels, pixels + size_t(width) * size_t(height) * 4}};
    stbi_image_free(pixels);
    return image;
}

size_t countColour(const t_image& image, const t_rect& rect, t_colour colour, int tolerance) {
    // A rectangle at x -5 with width 20 is counted from 0 to 14; one wholly outside the image
    // leaves the loops empty and gives 0.
    const int left = std::max(rect.x, 0), top = std::max(rect.y, 0);
    const int right = std::min(rect.x + rect.width, image.width);
    const int bottom = std::min(rect.y + rect.height, image.height);
    const auto near = [tolerance](int value, int wanted) {
        return std::abs(value - wanted) <= tolerance;
    };
    size_t count = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            const uint8_t* pixel = &image.rgba[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
            if (near(pixel[0], colour.red) && near(pixel[1], colour.green) &&
                near(pixel[2], colour.blue))
                ++count;
        }
    }
    return count;
}

std::optional<std::vector<std::string>> readText(const std::filesystem::path& png,
                                                 const t_rect& rect) {
    const std::filesystem::path tesseract = findOnPath("tesseract");
    if (tesseract.empty()) return std::nullopt;
    std::filesystem::path cut = png;
    cut.replace_extension(".text.png");
    std::filesystem::path base = png;
    base.replace_extension(".text");
    const std::string geometry = std::to_string(rect.width) + "x" + std::to_string(rect.height) +
                                 "+" + std::to_string(rect.x) + "+" + std::to_string(rect.y);
    // One block of text, lines kept apart.
    if (!runTool({c_convert, png.string(), "-crop", geometry, "+repage", "-resize", "400%",
                  "-negate", cut.string()}) ||
        !runTool({tesseract.string(), cut.string(), base.string(), "--psm", "6"})) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    // Tesseract appends ".txt" to its output base: shot.png is read back from shot.text.txt.
    std::ifstream text(base.string() + ".txt");
    for (std::string line; std::getline(text, line);) {
        // The form feed is in the set because tesseract ends a page with one, which would
        // otherwise count as a line.
        const size_t first = line.find_first_not_of(" \t\f\r");
        if (first == std::string::npos) continue;
        lines.push_back(line.substr(first, line.find_last_not_of(" \t\f\r") + 1 - first));
    }
    return lines;
}
