#pragma once

// The triangles a window's draw list holds, and their pixels as a renderer fills them, for
// tests that look at what a plot drew.

// ImVec2 arithmetic from imgui_internal.h.
#ifndef IMGUI_DEFINE_MATH_OPERATORS
#define IMGUI_DEFINE_MATH_OPERATORS
#endif
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// Calls fn(a, b, c) with the vertices of each triangle of the draw list of `window`, in the
// order they are drawn.
template <typename Fn> void forEachTriangle(const char* window, Fn fn) {
    const ImDrawList* list = ImGui::FindWindowByName(window)->DrawList;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
        const ImDrawVert* vtx = list->VtxBuffer.Data + cmd.VtxOffset;
        for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
            const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset + i;
            fn(vtx[idx[0]], vtx[idx[1]], vtx[idx[2]]);
        }
    }
}

struct t_shadedVertex {
    ImVec2 pos;
    ImVec2 uv;
    float alpha;
};

struct t_shadedTriangle {
    t_shadedVertex v[3];
};

// The triangles of `window` whose first vertex has the red, green and blue of `colour`, with
// each vertex's alpha and texture place.
inline std::vector<t_shadedTriangle> shadedTriangles(const char* window, const ImVec4& colour) {
    const ImU32 rgb = ImGui::ColorConvertFloat4ToU32(colour) & ~IM_COL32_A_MASK;
    std::vector<t_shadedTriangle> triangles;
    forEachTriangle(window, [&](const ImDrawVert& a, const ImDrawVert& b, const ImDrawVert& c) {
        if ((a.col & ~IM_COL32_A_MASK) != rgb) return;
        t_shadedTriangle t;
        const ImDrawVert* vertices[] = {&a, &b, &c};
        for (int k = 0; k < 3; ++k) {
            const float alpha = static_cast<float>(vertices[k]->col >> IM_COL32_A_SHIFT) / 255.0f;
            t.v[k] = {vertices[k]->pos, vertices[k]->uv, alpha};
        }
        triangles.push_back(t);
    });
    return triangles;
}

// Pixels of a rectangle of the screen, sampled at their centres as a rasteriser does: each
// triangle over a centre blends in its vertices' alpha times the font atlas's alpha at its
// texture place (thin anti-aliased lines take their edges from the atlas). The sample point is
// nudged off the centre, so that an edge two triangles share is counted for one of them only
// (vertical edges lie on whole pixels, others rarely meet a centre exactly).
class t_raster {
public:
    t_raster(ImVec2 origin, int width, int height)
        : m_origin(origin), m_width(width), m_height(height),
          m_count(static_cast<size_t>(width * height), 0),
          m_coverage(static_cast<size_t>(width * height), 0.0f) {}

    void fill(const t_shadedTriangle& t) {
        const ImVec2 a = t.v[0].pos - m_origin;
        const ImVec2 b = t.v[1].pos - m_origin;
        const ImVec2 c = t.v[2].pos - m_origin;
        const float area = cross(b - a, c - a);
        if (area == 0) return;
        const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
        const int x1 =
            std::min(m_width - 1, static_cast<int>(std::floor(std::max({a.x, b.x, c.x}))));
        const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
        const int y1 =
            std::min(m_height - 1, static_cast<int>(std::floor(std::max({a.y, b.y, c.y}))));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const ImVec2 p(x + 0.5f + c_nudgeX, y + 0.5f + c_nudgeY);
                const float wa = cross(c - b, p - b) / area;
                const float wb = cross(a - c, p - c) / area;
                const float wc = 1 - wa - wb;
                if (wa < 0 || wb < 0 || wc < 0) continue;
                const float alpha = (wa * t.v[0].alpha + wb * t.v[1].alpha + wc * t.v[2].alpha) *
                                    atlasAlpha(t.v[0].uv * wa + t.v[1].uv * wb + t.v[2].uv * wc);
                const size_t i = index(x, y);
                ++m_count[i];
                m_coverage[i] = 1 - (1 - m_coverage[i]) * (1 - alpha);
            }
        }
    }

    void fill(const std::vector<t_shadedTriangle>& triangles) {
        for (const t_shadedTriangle& t : triangles)
            fill(t);
    }

    int width() const { return m_width; }
    int height() const { return m_height; }
    int count(int x, int y) const { return m_count[index(x, y)]; }
    float coverage(int x, int y) const { return m_coverage[index(x, y)]; }

private:
    static constexpr float c_nudgeX = 1.0f / 64;
    static constexpr float c_nudgeY = 1.0f / 4096;

    static float cross(ImVec2 u, ImVec2 v) { return u.x * v.y - u.y * v.x; }
    size_t index(int x, int y) const { return static_cast<size_t>(y * m_width + x); }

    // The atlas's alpha at `uv`, filtered bilinearly as the OpenGL back end's texture is: a
    // one-pixel line drawn from the atlas between two pixel columns covers both at half.
    static float atlasAlpha(ImVec2 uv) {
        const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        const float x = uv.x * atlas.TexWidth - 0.5f;
        const float y = uv.y * atlas.TexHeight - 0.5f;
        const int x0 = static_cast<int>(std::floor(x));
        const int y0 = static_cast<int>(std::floor(y));
        const float fx = x - x0;
        const float fy = y - y0;
        const auto texel = [&atlas](int tx, int ty) {
            tx = std::clamp(tx, 0, atlas.TexWidth - 1);
            ty = std::clamp(ty, 0, atlas.TexHeight - 1);
            const unsigned rgba = atlas.TexPixelsRGBA32[ty * atlas.TexWidth + tx];
            return static_cast<float>(rgba >> IM_COL32_A_SHIFT) / 255.0f;
        };
        const float top = texel(x0, y0) * (1 - fx) + texel(x0 + 1, y0) * fx;
        const float bottom = texel(x0, y0 + 1) * (1 - fx) + texel(x0 + 1, y0 + 1) * fx;
        return top * (1 - fy) + bottom * fy;
    }

    ImVec2 m_origin;
    int m_width;
    int m_height;
    std::vector<int> m_count;
    std::vector<float> m_coverage;
};
