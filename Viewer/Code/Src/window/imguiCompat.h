#pragma once

// Stand-ins for calls of newer Dear ImGui versions, drawn the way those versions draw them.

#include <imgui.h>

namespace ImGui {

// A heading: the text inset 20 px with a 3 px line on either side, font size + 6 high.
void SeparatorText(const char* label);

// A tooltip for the last item that also shows while the item is disabled.
void SetItemTooltip(const char* fmt, ...) IM_FMTARGS(1);

// True while a modal popup is open above the current window. This version of the library
// lets items behind a modal that opened in this very frame count as hovered, and then fails
// an assertion when a tooltip begins: no tooltip may begin then.
bool IsTooltipBlockedByModal();

} // namespace ImGui
