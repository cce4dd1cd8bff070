#include "fonts.h"

#include "resources.h"

#include <imgui.h>

#include <system_error>

namespace {

constexpr float c_fontSize = 15.0f;

// Latin-1 alone would draw folder names in other European scripts as boxes and measure
// them wrongly; these ranges cover Latin Extended, Greek and Cyrillic too.
const ImWchar* glyphRanges() {
    static const ImWchar ranges[] = {
        0x0020, 0x00FF, // Basic Latin, Latin-1 Supplement
        0x0100, 0x024F, // Latin Extended-A and -B
        0x0370, 0x03FF, // Greek and Coptic
        0x0400, 0x052F, // Cyrillic and its supplement
        0x2000, 0x206F, // General Punctuation
        0x20AC, 0x20AC, // Euro sign
        0,
    };
    return ranges;
}

ImFontConfig fontConfig(bool ownedByAtlas) {
    ImFontConfig config;
    config.RasterizerMultiply = 1.5f;
    config.FontDataOwnedByAtlas = ownedByAtlas;
    return config;
}

} // namespace

void addProgramFonts(const std::filesystem::path& executablePath) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    bool added = false;

    const resources::t_data font = resources::font();
    if (font.data != nullptr && font.size > 0) {
        // The atlas only reads the embedded bytes, which live as long as the executable.
        ImFontConfig config = fontConfig(false);
        added = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(font.data),
                                           static_cast<int>(font.size), c_fontSize, &config,
                                           glyphRanges()) != nullptr;
    }
    if (!added) {
        const std::filesystem::path file = executablePath / "AvenirNextLTPro.ttf";
        std::error_code error;
        if (std::filesystem::exists(file, error)) {
            ImFontConfig config = fontConfig(true);
            atlas.AddFontFromFileTTF(reinterpret_cast<const char*>(file.u8string().c_str()),
                                     c_fontSize, &config, glyphRanges());
        }
    }
    atlas.AddFontDefault();
}
