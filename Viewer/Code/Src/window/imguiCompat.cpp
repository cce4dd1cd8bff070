/*
 * Draws a section heading and gives tooltips to enabled and disabled items, on top of Dear ImGui's
 * internal window state. The heading reserves its box in the layout first, then paints line, text
 * and line into it. Tooltips go through one shared check for an open modal before any of them
 * begins.
 */
#include "imguiCompat.h"

#include <imgui_internal.h>

#include <cstdarg>

namespace ImGui {

void SeparatorText(const char* label) {
    ImGuiWindow* window = GetCurrentWindow();
    if (window->SkipItems) return;

    const ImGuiStyle& style = GetStyle();
    const float inset = 20.0f;
    const float lineThickness = 3.0f;
    const float height = GetFontSize() + 6.0f;
    const ImVec2 labelSize = CalcTextSize(label, nullptr, true);
    const ImVec2 position = window->DC.CursorPos;
    // At least the inset and the label, so in a narrow window the box still covers the text and
    // only the right line is left out.
    const float width = ImMax(GetContentRegionAvail().x, inset + labelSize.x);
    const ImRect box(position, ImVec2(position.x + width, position.y + height));

    // Comes before ItemAdd: a heading scrolled out of view still takes its height, so what follows
    // does not move.
    ItemSize(box.GetSize(), 0.0f);
    if (!ItemAdd(box, 0)) return;

    const ImU32 lineColour = GetColorU32(ImGuiCol_Separator);
    const float lineY = IM_FLOOR(box.GetCenter().y - lineThickness * 0.5f);
    const float textX = position.x + inset;
    const float textY = box.GetCenter().y - labelSize.y * 0.5f;
    const float gap = style.ItemSpacing.x;
    ImDrawList* drawList = window->DrawList;
    if (textX - gap > position.x) {
        drawList->AddRectFilled(ImVec2(position.x, lineY),
                                ImVec2(textX - gap, lineY + lineThickness), lineColour);
    }
    RenderText(ImVec2(textX, textY), label);
    const float rightStart = textX + labelSize.x + gap;
    if (rightStart < box.Max.x) {
        drawList->AddRectFilled(ImVec2(rightStart, lineY), ImVec2(box.Max.x, lineY + lineThickness),
                                lineColour);
    }
}

bool IsTooltipBlockedByModal() {
    const ImGuiWindow* modal = GetTopMostPopupModal();
    // Compares root windows, so a child window inside the modal counts as the modal and keeps its
    // tooltips.
    return modal != nullptr && GetCurrentWindow()->RootWindow != modal;
}

void SetItemTooltip(const char* fmt, ...) {
    // A plain IsItemHovered is false on a disabled item in this version of the library.
    if (!IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) || IsTooltipBlockedByModal()) return;
    va_list arguments;
    va_start(arguments, fmt);
    SetTooltipV(fmt, arguments);
    va_end(arguments);
}

} // namespace ImGui
