// The recording folder in at most two lines: wrapping after separators, between UTF-8
// characters inside a long name, and shortening from the front.

#include "headlessImGui.h"

#include "settingsGroups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

float width(const std::string& text) {
    return ImGui::CalcTextSize(text.c_str()).x;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line;
    return text;
}

bool isWholeUtf8(const std::string& text) {
    if (text.empty()) return true;
    const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    if (continuation(text.front())) return false;
    // The last character is complete when the bytes after its lead byte match its length.
    size_t lead = text.size() - 1;
    while (lead > 0 && continuation(text[lead]))
        --lead;
    const unsigned char first = static_cast<unsigned char>(text[lead]);
    const size_t length = first < 0x80 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
    return text.size() - lead == length;
}

class FolderTextTest : public ::testing::Test {
protected:
    HeadlessImGui gui;
    void SetUp() override {
        gui.frame([] {});
    }
};

TEST_F(FolderTextTest, AFolderThatFitsStaysWhole) {
    const std::string folder = "/home/jürgen/Messungen";
    EXPECT_EQ(shortenFolderText(folder, width(folder) + 1), std::vector<std::string>{folder});
}

TEST_F(FolderTextTest, TwoLinesBreakAfterASeparator) {
    const std::string folder = "/home/user/Измерения/2026/";
    const float lineWidth = width("/home/user/Измерения/");
    const std::vector<std::string> lines = shortenFolderText(folder, lineWidth);
    EXPECT_EQ(lines, (std::vector<std::string>{"/home/user/Измерения/", "2026/"}));
}

TEST_F(FolderTextTest, ADeepFolderDropsLeadingFoldersBehindDots) {
    const std::string folder = "/home/user/projects/customer/site-a/2026/december/week-51/run-7";
    const float lineWidth = width("december/week-51/") + 2;
    const std::vector<std::string> lines = shortenFolderText(folder, lineWidth);
    ASSERT_LE(lines.size(), 2u);
    const std::string text = joined(lines);
    EXPECT_EQ(text.rfind(".../", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 5), "run-7");
    for (const std::string& line : lines)
        EXPECT_LE(width(line), lineWidth) << line;
    // Nothing more than needed was dropped: with one more folder it takes three lines.
    const size_t kept = folder.size() - (text.size() - 3);
    const size_t previous = folder.rfind('/', kept - 1);
    EXPECT_GT(wrapFolderText("..." + folder.substr(previous), lineWidth).size(), 2u);
}

TEST_F(FolderTextTest, ALongNameBreaksBetweenCharactersNeverInsideOne) {
    const std::string name = "Ωμέγα-Проверка-Prüfstand-Ωμέγα-Проверка-Prüfstand";
    const float lineWidth = width("Ωμέγα-Про");
    const std::vector<std::string> lines = wrapFolderText(name, lineWidth);
    EXPECT_GT(lines.size(), 2u);
    EXPECT_EQ(joined(lines), name);
    for (const std::string& line : lines) {
        EXPECT_TRUE(isWholeUtf8(line)) << line;
        EXPECT_LE(width(line), lineWidth) << line;
    }
}

TEST_F(FolderTextTest, EveryLineHoldsAtLeastOneCharacterEvenWhenNoneFits) {
    const std::vector<std::string> lines = wrapFolderText("ab/ü", 1.0f);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "/", "ü"}));
    // Shortening gives up at the end of the text: "..." alone is left.
    EXPECT_EQ(joined(shortenFolderText("ab/ü", 1.0f)), "...");
}

} // namespace
