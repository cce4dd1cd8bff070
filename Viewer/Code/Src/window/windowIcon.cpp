/*
 * Collects one image per wanted size, taking the embedded icon first and the file as fallback, and
 * hands the result to GLFW as one set.
 */
#include "windowIcon.h"

#include "resources.h"

#include <GLFW/glfw3.h>

#include <fstream>
#include <iterator>

namespace {

// Far above any icon file; a larger one is not read at all.
constexpr std::uintmax_t c_maxIconFileSize = 16u << 20;

std::vector<uint8_t> readFile(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    // A missing file sets the error and gives an empty vector, as an oversized one does; neither
    // throws.
    if (error || size > c_maxIconFileSize) return {};
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

} // namespace

std::vector<t_icoImage> windowIconImages(std::span<const uint8_t> embedded,
                                         const std::filesystem::path& iconFile) {
    std::vector<t_icoImage> images;
    std::vector<uint8_t> fileData;
    bool fileRead = false;
    for (const int size : c_windowIconSizes) {
        t_icoImage image = readIcoImage(embedded, size);
        if (image.empty()) {
            // Read only when the embedded icon lacks a size.
            if (!fileRead) fileData = readFile(iconFile);
            // Set even when the read gave nothing, so a missing file is tried once and not again
            // for the next size.
            fileRead = true;
            image = readIcoImage(fileData, size);
        }
        if (!image.empty()) images.push_back(std::move(image));
    }
    return images;
}

void setWindowIcon(GLFWwindow* window, const std::filesystem::path& executablePath) {
    const resources::t_data icon = resources::icon();
    std::vector<t_icoImage> images =
        windowIconImages({icon.data, icon.size}, executablePath / "resources" / "Icon.ico");
    // GLFW takes a count of zero as a request to restore the default icon.
    if (images.empty()) return;
    std::vector<GLFWimage> glfwImages;
    for (t_icoImage& image : images)
        glfwImages.push_back({image.width, image.height, image.rgba.data()});
    // The GLFWimage entries only point into the pixels owned by images, which must live until this
    // call returns; GLFW copies them.
    glfwSetWindowIcon(window, static_cast<int>(glfwImages.size()), glfwImages.data());
}
