// The "Device Information" window: identity, battery and measurement state of the device in
// three groups of labels and values, a warning while the device reports an internal error, one
// when blocks of samples were lost in an unknown number, and one when it claims impossible gaps.

#include "deviceInfoWindow.h"

#include "deviceLink.h"
#include "deviceState.h"
#include "guiLoop.h"
#include "imguiCompat.h"
#include "topRow.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string>

namespace {

constexpr int c_groups = 3;
// The outer table's cell padding: each group has it on both sides, besides the four borders.
constexpr float c_groupCellPadding = 10.0f;
constexpr float c_groupCellPaddingY = 4.0f;
constexpr float c_borderWidth = 1.0f;
constexpr const char* c_ellipsis = "...";

// The session's times after such a block rest on this computer's clock, not on the samples.
std::string lostBlocksText(uint64 blocks) {
    return std::to_string(blocks) + (blocks == 1 ? " block" : " blocks") +
           " of samples lost without their number: the times after follow this computer's "
           "clock.";
}

struct t_row {
    const char* label;
    const std::string* value;
};
using t_rows = std::span<const t_row>;

struct t_widths {
    float label = 0;
    float value = 0;
};

// The widest label, and the template's width for the values.
t_widths templateWidths(const t_rows& rows, const char* valueTemplate) {
    t_widths result;
    result.value = ImGui::CalcTextSize(valueTemplate).x;
    for (const auto& [label, value] : rows)
        result.label = std::max(result.label, ImGui::CalcTextSize(label).x);
    return result;
}

float widestValue(const t_rows& rows) {
    float widest = 0;
    for (const auto& [label, value] : rows)
        widest = std::max(widest, ImGui::CalcTextSize(value->c_str()).x);
    return widest;
}

float columnWidth(const t_widths& widths) {
    return (widths.label + 4) + (widths.value + 4) + 24;
}

// Shares `spare` pixels among the first `count` wishes beyond their templates: a wish within an
// even share is met whole, the larger ones share the rest evenly. A long model or serial number
// thus cannot squeeze the other groups below their templates.
std::array<float, c_groups> shareSpace(const std::array<float, c_groups>& wishes, float spare,
                                       int count) {
    // The smallest wishes first, the columns beyond `count` last.
    const auto key = [&](int column) {
        return column < count ? wishes[column] : std::numeric_limits<float>::infinity();
    };
    std::array<int, c_groups> order{0, 1, 2};
    std::sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
    std::array<float, c_groups> granted{};
    float left = std::max(spare, 0.0f);
    for (int k = 0; k < count; ++k) {
        const int column = order[k];
        granted[column] = std::min(wishes[column], left / static_cast<float>(count - k));
        left -= granted[column];
    }
    return granted;
}

// The groups go left to right into `columns` columns, row by row.
struct t_fit {
    std::array<t_widths, c_groups> groups;
    std::array<float, c_groups> columns{};
};

const char* const c_valueTemplates[c_groups] = {"0000 0000 0000 0000 0000 0000", "CONSTANT VOLTAGE",
                                                "100.0 °C"};

// Each group's widths in this frame: its template at least; a wider value widens its column in
// the same frame as far as the window has room, and is cut beyond that.
t_fit fitGroups(const t_rows (&rows)[c_groups], float available, int columns) {
    float spare = available - (columns * 2 * c_groupCellPadding + (columns + 1) * c_borderWidth);
    t_fit fit;
    std::array<float, c_groups> widest{};
    std::array<float, c_groups> whole{};
    // Per column: the widest template and the group it belongs to, the widest whole group.
    std::array<float, c_groups> base{};
    std::array<int, c_groups> baseGroup{};
    std::array<float, c_groups> wholeColumn{};
    for (int i = 0; i < c_groups; ++i) {
        const int column = i % columns;
        fit.groups[i] = templateWidths(rows[i], c_valueTemplates[i]);
        widest[i] = widestValue(rows[i]);
        whole[i] = columnWidth({fit.groups[i].label, std::max(fit.groups[i].value, widest[i])});
        if (columnWidth(fit.groups[i]) > base[column]) {
            base[column] = columnWidth(fit.groups[i]);
            baseGroup[column] = i;
        }
        wholeColumn[column] = std::max(wholeColumn[column], whole[i]);
    }
    std::array<float, c_groups> wishes{};
    for (int column = 0; column < columns; ++column) {
        wishes[column] = wholeColumn[column] - base[column];
        spare -= base[column];
    }
    const std::array<float, c_groups> granted = shareSpace(wishes, spare, columns);
    // A window narrower than the templates takes the same width from every column's values.
    const float cut = std::max(-spare, 0.0f) / static_cast<float>(columns);
    for (int column = 0; column < columns; ++column) {
        const t_widths& widths = fit.groups[baseGroup[column]];
        // A wish met whole gives the widest group's own width, so its value is never cut by a
        // rounding of the sum.
        fit.columns[column] = (granted[column] >= wishes[column]
                                   ? wholeColumn[column]
                                   : columnWidth({widths.label, widths.value + granted[column]})) -
                              cut;
    }
    for (int i = 0; i < c_groups; ++i) {
        const int column = i % columns;
        t_widths& widths = fit.groups[i];
        const float room = granted[column] + (base[column] - columnWidth(widths)) - cut;
        widths.value = whole[i] <= fit.columns[column] ? std::max(widths.value, widest[i])
                                                       : std::max(widths.value + room, 0.0f);
    }
    return fit;
}

// A value wider than `width` is cut behind its last whole character that leaves room for the
// ellipsis (the font's own walk through the UTF-8 text finds it), and shows whole as a tooltip.
void valueText(const std::string& value, float width) {
    const char* text = value.c_str();
    if (ImGui::CalcTextSize(text).x <= width) {
        ImGui::TextDisabled("%s", text);
        return;
    }
    const float room = std::max(width - ImGui::CalcTextSize(c_ellipsis).x, 0.0f);
    const char* cut = text;
    ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), room, 0.0f, text, nullptr, &cut);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::BeginGroup();
    ImGui::TextUnformatted(text, cut);
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::TextUnformatted(c_ellipsis);
    ImGui::EndGroup();
    ImGui::PopStyleColor();
    ImGui::SetItemTooltip("%s", text);
}

void group(const char* title, const char* id, const t_widths& widths, const t_rows& rows) {
    ImGui::SeparatorText(title);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 2));
    if (ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit, ImVec2(0, 0), 0.0f)) {
        ImGui::TableSetupColumn("Labels", ImGuiTableColumnFlags_WidthFixed, widths.label + 4);
        ImGui::TableSetupColumn("Values", ImGuiTableColumnFlags_WidthFixed, widths.value + 4);
        for (const auto& [label, value] : rows) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::Text("%s", label);
            ImGui::TableNextColumn();
            valueText(*value, widths.value);
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

// The rows point at the device strings, which the caller's lock holds still; built once so
// that a frame allocates nothing.
const t_row c_deviceRows[] = {{"Model", &device_model},
                              {"Serial Number", &device_serialNumber},
                              {"Software Version", &device_softwareVersion},
                              {"Hardware Version", &device_hardwareVersion},
                              {"Uptime", &device_uptime}};
const t_row c_batteryRows[] = {{"Voltage", &device_accuVoltage},
                               {"Current", &device_accuCurrent},
                               {"Temperature", &device_accuTemperature},
                               {"Charge", &device_accuChargePercent},
                               {"State", &device_accuStateMachine}};
const t_row c_measurementRows[] = {{"Current Channel", &device_currentChannel},
                                   {"Sensor Temperature", &device_sensorTemperature}};
const t_rows c_rows[c_groups] = {c_deviceRows, c_batteryRows, c_measurementRows};

void placeWindow() {
    ImGui::SetNextWindowPos(ImVec2(deviceInfoX(), 0), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(deviceInfoWidth(), topRowHeight()), ImGuiCond_Always);
    const ImGuiWindowFlags windowFlags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("Device Information", nullptr, windowFlags);
}

// How the window was last drawn, for the layout of the next frame.
t_groupsNeeds drawnGroups;

// Below the FPS overlay where the layout asks for it; the room taken.
float skipOverlay() {
    const float room = std::max(topRowLayout.deviceInfoContentTop - ImGui::GetCursorPosY(), 0.0f);
    if (room > 0) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + room);
    return room;
}

void drawGroups() {
    const int columns = topRowLayout.deviceInfoColumns;
    const t_fit fit =
        fitGroups(c_rows, ImGui::GetContentRegionAvail().x - topRowLayout.overlayRoom, columns);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(c_groupCellPadding, c_groupCellPaddingY));
    const ImGuiTableFlags tableFlags =
        ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersInnerV |
        ImGuiTableFlags_BordersOuterV | ImGuiTableFlags_SizingFixedFit |
        ImGuiTableFlags_NoHostExtendX;
    const char* const titles[c_groups] = {"Device", "Battery", "Measurement"};
    drawnGroups.drawnColumns = columns;
    drawnGroups.groups = c_groups;
    if (ImGui::BeginTable("Device Information Groups", columns, tableFlags, ImVec2(0, 0), 0.0f)) {
        const char* const ids[c_groups] = {"Device Values", "Battery Values", "Measurement Values"};
        for (int column = 0; column < columns; ++column)
            ImGui::TableSetupColumn(titles[column], ImGuiTableColumnFlags_WidthFixed,
                                    fit.columns[column]);
        ImGui::TableNextRow();
        for (int i = 0; i < c_groups; ++i) {
            ImGui::TableNextColumn();
            const float top = ImGui::GetCursorPosY();
            group(titles[i], ids[i], fit.groups[i], c_rows[i]);
            drawnGroups.groupHeights[i] = groupCellHeight(top, c_groupCellPaddingY);
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

// A warning as wide as the window allows, on more lines where it is narrow.
void warning(const char* text) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(warningTextColor, "%s", text);
    ImGui::PopTextWrapPos();
}

} // namespace

void window_deviceInfo() {
    placeWindow();
    const float overlayRoom = skipOverlay();
    drawGroups();
    if (deviceAdcError && serial.load() != nullptr)
        warning("Internal error in the device: no new measurement values. Restart the device.");
    const uint64 uncounted = blocksLostUncounted.load();
    if (uncounted > 0) warning(lostBlocksText(uncounted).c_str());
    if (deviceClaimedImpossibleGaps) {
        warning("The device claims gaps longer than it can have measured: the missing samples "
                "beyond were left out, its values kept.");
    }
    drawnGroups.height = neededWindowHeight() - overlayRoom;
    ImGui::End();
}

t_groupsNeeds deviceInfoWindowNeeds() {
    t_groupsNeeds needs = drawnGroups;
    for (int columns = 1; columns <= c_groups; ++columns) {
        std::array<float, c_groups> widths{};
        for (int i = 0; i < c_groups; ++i)
            widths[i % columns] = std::max(
                widths[i % columns], columnWidth(templateWidths(c_rows[i], c_valueTemplates[i])));
        needs.widths[columns] =
            tableWindowWidth(std::span(widths.data(), columns), c_groupCellPadding);
    }
    return needs;
}
