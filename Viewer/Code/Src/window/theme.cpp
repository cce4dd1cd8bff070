/*
 * Builds the ImGui look from one base colour, overwriting entries of the current context's style
 * in place, and registers a colormap with ImPlot, so both contexts must exist before the call.
 */
#include "guiLoop.h"

#include "plot.h"

void ApplyCustomTheme(const ImVec4& baseColor) {
    static bool colormapAdded = false;
    // ImPlot requires more than one colour per colormap, hence the same green twice.
    static const ImU32 colormap_colors[2] = {IM_COL32(53, 176, 132, 255),
                                             IM_COL32(53, 176, 132, 255)};

    float h = 0, s = 0, v = 0;
    ImGui::ColorConvertRGBtoHSV(baseColor.x, baseColor.y, baseColor.z, h, s, v);
    ImVec4 colorHover(0, 0, 0, 1);
    ImVec4 colorActive(0, 0, 0, 1);
    // Hue stays fixed: with s 0.70 and v 0.69, hover gets s 0.595 and v 0.759, pressed keeps s and
    // gets v 0.552.
    ImGui::ColorConvertHSVtoRGB(h, 0.85f * s, 1.1f * v, colorHover.x, colorHover.y, colorHover.z);
    ImGui::ColorConvertHSVtoRGB(h, s, 0.8f * v, colorActive.x, colorActive.y, colorActive.z);

    const auto withAlpha = [&](float alpha) {
        return ImVec4(baseColor.x, baseColor.y, baseColor.z, alpha);
    };

    ImGuiStyle& style = ImGui::GetStyle();
    ImVec4* colors = style.Colors;
    colors[ImGuiCol_FrameBg] = withAlpha(0.25f);
    colors[ImGuiCol_FrameBgHovered] = withAlpha(0.40f);
    colors[ImGuiCol_FrameBgActive] = withAlpha(0.55f);
    colors[ImGuiCol_TitleBg] = withAlpha(0.70f);
    colors[ImGuiCol_TitleBgActive] = baseColor;
    colors[ImGuiCol_CheckMark] = ImVec4(1, 1, 1, 1);
    colors[ImGuiCol_Button] = baseColor;
    colors[ImGuiCol_ButtonHovered] = colorHover;
    colors[ImGuiCol_ButtonActive] = colorActive;
    colors[ImGuiCol_Header] = baseColor;
    colors[ImGuiCol_HeaderHovered] = colorHover;
    colors[ImGuiCol_HeaderActive] = colorActive;

    style.WindowRounding = 6;
    style.PopupRounding = 4;
    style.FramePadding = ImVec2(6, 4);
    style.FrameRounding = 4;
    style.ItemSpacing = ImVec2(8, 6);

    // The style is rewritten on each call, but ImPlot asserts on a colormap name it already has.
    if (!colormapAdded) {
        ImPlot::AddColormap("CustomGreen", colormap_colors, 2, true);
        colormapAdded = true;
    }
}
