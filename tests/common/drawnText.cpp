#include "drawnText.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

// Lines closer than this are one line; runs split where the pen skipped more spaces.
constexpr float c_sameLine = 0.5f;
constexpr float c_runGapSpaces = 2.5f;

struct t_glyphAt {
    float lineY;
    float penX;
    const ImFontGlyph* glyph;
    ImVec2 min;
    ImVec2 max;
};

void appendUtf8(std::string& text, unsigned codepoint) {
    if (codepoint < 0x80) {
        text += static_cast<char>(codepoint);
    } else if (codepoint < 0x800) {
        text += static_cast<char>(0xC0 | (codepoint >> 6));
        text += static_cast<char>(0x80 | (codepoint & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (codepoint >> 12));
        text += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codepoint & 0x3F));
    }
}

// The visible glyphs ordered by their top left texture corner; equal corners keep the font's
// order, so the first match is the one a plain search of the font would find. A frame with
// plots has tens of thousands of vertices, too many to compare each with every glyph.
class GlyphIndex {
public:
    explicit GlyphIndex(const ImFont& font) {
        for (const ImFontGlyph& glyph : font.Glyphs)
            if (glyph.Visible) m_glyphs.push_back(&glyph);
        std::stable_sort(m_glyphs.begin(), m_glyphs.end(), before);
    }

    // The glyph whose quad starts at vertex `v` (four vertices), or null.
    const ImFontGlyph* find(const ImDrawVert* v) const {
        ImFontGlyph key{};
        key.U0 = v[0].uv.x;
        key.V0 = v[0].uv.y;
        const auto [first, last] = std::equal_range(m_glyphs.begin(), m_glyphs.end(), &key, before);
        for (auto it = first; it != last; ++it)
            if (v[1].uv.x == (*it)->U1 && v[2].uv.y == (*it)->V1) return *it;
        return nullptr;
    }

private:
    static bool before(const ImFontGlyph* a, const ImFontGlyph* b) {
        return std::tie(a->U0, a->V0) < std::tie(b->U0, b->V0);
    }

    std::vector<const ImFontGlyph*> m_glyphs;
};

// The glyph quads of one draw list, found by their texture corners in the font atlas.
std::vector<t_glyphAt> glyphsOf(const ImDrawList& list, const GlyphIndex& index) {
    std::vector<t_glyphAt> glyphs;
    const ImDrawVert* vertices = list.VtxBuffer.Data;
    for (int i = 0; i + 3 < list.VtxBuffer.Size; ++i) {
        if (vertices[i].uv.x == vertices[i + 1].uv.x) continue;
        const ImFontGlyph* glyph = index.find(vertices + i);
        if (glyph == nullptr) continue;
        glyphs.push_back({vertices[i].pos.y - glyph->Y0, vertices[i].pos.x - glyph->X0, glyph,
                          vertices[i].pos, vertices[i + 2].pos});
        i += 3;
    }
    return glyphs;
}

void sortIntoLines(std::vector<t_glyphAt>& glyphs) {
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const t_glyphAt& a, const t_glyphAt& b) {
        if (std::fabs(a.lineY - b.lineY) > c_sameLine) return a.lineY < b.lineY;
        return a.penX < b.penX;
    });
}

void addGlyph(t_drawnText& run, const t_glyphAt& at) {
    if (run.text.empty()) {
        run.min = at.min;
        run.max = at.max;
    } else {
        run.min = ImVec2(std::min(run.min.x, at.min.x), std::min(run.min.y, at.min.y));
        run.max = ImVec2(std::max(run.max.x, at.max.x), std::max(run.max.y, at.max.y));
    }
    appendUtf8(run.text, at.glyph->Codepoint);
}

} // namespace

// Glyphs back into runs: a space where the pen skipped about one space's width, a new run where
// it skipped more (separate texts on one line).
std::vector<t_drawnText> drawnTexts(const ImDrawList& list, const ImFont& font) {
    std::vector<t_glyphAt> glyphs = glyphsOf(list, GlyphIndex(font));
    sortIntoLines(glyphs);
    const float space = font.FindGlyph(' ')->AdvanceX;
    std::vector<t_drawnText> runs;
    const t_glyphAt* previous = nullptr;
    const auto newRun = [&runs](int line) { runs.emplace_back().line = line; };
    for (const t_glyphAt& at : glyphs) {
        if (previous == nullptr) {
            newRun(0);
        } else if (std::fabs(at.lineY - previous->lineY) > c_sameLine) {
            newRun(runs.back().line + 1);
        } else {
            const float gap = at.penX - (previous->penX + previous->glyph->AdvanceX);
            if (gap > c_runGapSpaces * space) {
                newRun(runs.back().line);
            } else {
                for (int n = static_cast<int>(gap / space + 0.5f); n > 0; --n)
                    runs.back().text += ' ';
            }
        }
        addGlyph(runs.back(), at);
        previous = &at;
    }
    return runs;
}

std::vector<t_drawnText> drawnTexts(const ImDrawData& data, const ImFont& font) {
    std::vector<t_drawnText> runs;
    for (int n = 0; n < data.CmdListsCount; ++n) {
        std::vector<t_drawnText> listRuns = drawnTexts(*data.CmdLists[n], font);
        runs.insert(runs.end(), listRuns.begin(), listRuns.end());
    }
    return runs;
}
