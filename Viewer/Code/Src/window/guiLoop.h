#pragma once

#include "topRow.h"

#include <imgui.h>

// The top row's layout for this frame from what its windows need.
t_topRow topRow();

// Draws one frame of every window; between ImGui::NewFrame and ImGui::Render.
void guiLoop();

// Recolours the current style from one accent colour and registers the plot colormap
// "CustomGreen" the first time.
void ApplyCustomTheme(const ImVec4& baseColor);

// The accent colour of the program's theme.
inline const ImVec4 customBaseColor{0.13725491f, 0.4784314f, 0.35686275f, 1.0f};

// Text of warnings that stay on screen while their cause lasts.
inline const ImVec4 warningTextColor{1.0f, 0.4f, 0.4f, 1.0f};
