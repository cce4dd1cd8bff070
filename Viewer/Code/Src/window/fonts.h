#pragma once

#include <filesystem>

// Adds the program's fonts to the current Dear ImGui context at 15 px: the embedded font, or
// "AvenirNextLTPro.ttf" in `executablePath` when none is embedded, and then the library's own
// font. The first one added is the one every window draws with.
void addProgramFonts(const std::filesystem::path& executablePath);
