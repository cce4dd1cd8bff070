#pragma once

// Stand-ins for calls of newer Dear ImGui versions, drawn the way those versions draw them.

#include <imgui.h>

namespace ImGui {

// A heading: the text inset 20 px with a 3 px line on either side, font size + 6 high.
void SeparatorText(const char* label);

// A tooltip for the last item that also shows while the item is disabled.
void SetItemTooltip(const char* fmt, ...) IM_FMTARGS(1);

} // namespace ImGui
