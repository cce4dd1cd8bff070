// The "Settings" window's frame: its hold on dataUpdaterMutex, the take-over of the device's
// settings, its place, the table of the four groups, and the loading spinner.

#include "settingsWindow.h"

#include "deviceLink.h"
#include "deviceState.h"
#include "fileDialogs.h"
#include "imguiCompat.h"
#include "recorder.h"
#include "session.h"
#include "settingsGroups.h"
#include "settingsPopups.h"
#include "topRow.h"
#include "userInterface.h"

#include <JUX/serial.h>

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <span>
#include <string>

// Drives the settings window once per GUI frame and keeps the sizes that the top row needs.
// window_settings takes the mutex, brings settingsState and the request flags up to date, then
// handles the popups and lets each group draw itself in a table. The groups receive the lock
// itself, so a control can give it up for a dialog or for the rest of the frame. What drawing
// measured stays in drawnGroups, and settingsWindowNeeds hands out a copy for the next layout.
t_settingsState settingsState;

// With the lock already given up, the function runs directly and the mutex stays free afterwards,
// so calls may be nested or follow release(). Otherwise other threads may change the guarded data
// meanwhile: values read before the call must be read again.
void t_settingsLock::withoutLock(const std::function<void()>& function) {
    if (!m_lock.owns_lock()) {
        function();
        return;
    }
    m_lock.unlock();
    function();
    m_lock.lock();
}

void t_settingsLock::release() {
    // Unlocking a std::unique_lock that owns nothing throws, hence the test; a second release()
    // does nothing.
    if (m_lock.owns_lock()) m_lock.unlock();
}

void beginDisabled(bool disabled) {
    if (!disabled) return;
    ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
    // Multiplies the current alpha, so nested disabled blocks fade further: 1.0, 0.5, 0.25. Flag
    // and alpha are both pushed here, and a different value passed to endDisabled would leave
    // ImGui's stacks unbalanced.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.5f);
}

void endDisabled(bool disabled) {
    if (!disabled) return;
    ImGui::PopStyleVar();
    ImGui::PopItemFlag();
}

void reportMissingDialogProgram(t_settingsState& state) {
    if (!dialogs.missingProgram) return;
    std::string program = dialogs.missingProgram();
    // An empty name means that no program was lacking, as after a cancelled dialog, so no report
    // is raised.
    if (program.empty()) return;
    state.missingDialogProgram = std::move(program);
    state.showDialogProgramMissing = true;
}

namespace {

void listComPortsOnce(t_settingsState& state) {
    if (state.comPortsListed) return;
    state.availableComPorts = JUX::Serial::get_available_comPorts();
    // Set even when no port was found; otherwise the ports would be enumerated again in every
    // frame.
    state.comPortsListed = true;
}

void preselectFirstPort(t_settingsState& state) {
    if (!state.firstRun) return;
    if (!state.availableComPorts.empty()) state.selectedComPort = state.availableComPorts.front();
    // The one attempt is used up even by an empty list: selectedComPort then stays -1, and a port
    // listed later is not selected here.
    state.firstRun = false;
}

// The index of `text` in `items`; `current` when no entry equals it.
template <size_t N>
int indexIn(const char* const (&items)[N], const std::string& text, int current) {
    // Compares the whole text: "4096" gives 2 in dropDown_osr_items, while a text the list lacks
    // leaves the selection as it was.
    for (size_t i = 0; i < N; ++i) {
        if (text == items[i]) return static_cast<int>(i);
    }
    return current;
}

// Copies the device's settings into the three selections once all three strings are known.
// Runs under the window's lock, which guards the setting strings.
void takeOverSettings(t_settingsState& state) {
    if (serial.load() == nullptr || !settingsReadoutRequired) return;
    // With one string still missing, the request stays raised and the next frame tries again, so
    // the selections never mix old and new settings.
    if (deviceSetting_powerMode.empty() || deviceSetting_osr.empty() ||
        deviceSetting_minimumChannel.empty()) {
        return;
    }
    state.dropDown_powerMode_selectedItem = indexIn(
        dropDown_powerMode_items, deviceSetting_powerMode, state.dropDown_powerMode_selectedItem);
    state.dropDown_osr_selectedItem =
        indexIn(dropDown_osr_items, deviceSetting_osr, state.dropDown_osr_selectedItem);
    state.dropDown_minimumChannel_selectedItem =
        indexIn(dropDown_minimumChannel_items, deviceSetting_minimumChannel,
                state.dropDown_minimumChannel_selectedItem);
    // Without this the device's values would overwrite the user's choice in the drop-downs in
    // every frame.
    settingsReadoutRequired = false;
}

// A request left behind by an acquisition thread that has ended (lost port, failed reset)
// would keep the controls disabled for good: nobody is left to carry it out and clear it.
void dropOrphanedRequests() {
    if (ui::dataUpdaterRunning) return;
    firmwareUpdateRequested = false;
    deviceResetRequested = false;
    sessionPending = false;
}

// A recording whose session the acquisition thread ended (a reset brought back another
// device) is stopped and reported as at Connect.
void endRecordingOfEndedSession() {
    if (recorder.feedsEnded()) endRecording();
}

void placeWindow() {
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_FirstUseEver, ImVec2(0, 0));
    // The size is imposed in each frame because the top row's layout can change it.
    ImGui::SetNextWindowSize(ImVec2(topRowLayout.settingsWidth, topRowHeight()), ImGuiCond_Always);
    ImGui::Begin("Settings", nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse);
}

// The groups' widths in their order; folded into two columns, Recording and Plots and Session
// go below Device and Measurement.
constexpr float c_groupWidths[] = {180, 280, 200, 180};
// Widths, names and c_draw share one index per group, so a new group needs its entry at the same
// place in all three.
constexpr const char* c_groupNames[] = {"Device", "Measurement", "Recording", "Plots and Session"};
constexpr int c_groups = static_cast<int>(std::size(c_groupWidths));
constexpr float c_groupCellPadding = 10.0f;
constexpr float c_groupCellPaddingY = 4.0f;

// The widest group of those stacked in the column. With two columns, column 0 holds groups 0 and
// 2, max(180, 200) = 200, and column 1 gets max(280, 180) = 280; with four, each group keeps its
// own width.
float columnWidth(int column, int columns) {
    float width = 0;
    for (int group = column; group < c_groups; group += columns)
        width = std::max(width, c_groupWidths[group]);
    return width;
}

// How the window was last drawn, for the layout of the next frame.
t_groupsNeeds drawnGroups;

void drawGroups(t_settingsLock& lock) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(c_groupCellPadding, c_groupCellPaddingY));
    const ImGuiTableFlags flags = ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersInnerV |
                                  ImGuiTableFlags_BordersOuterV | ImGuiTableFlags_SizingFixedFit |
                                  ImGuiTableFlags_NoHostExtendX;
    // Read once, so the table and the recorded drawnColumns agree.
    const int columns = topRowLayout.settingsColumns;
    drawnGroups.drawnColumns = columns;
    drawnGroups.groups = c_groups;
    if (ImGui::BeginTable("Settings Groups", columns, flags, ImVec2(0, 0), 0.0f)) {
        for (int column = 0; column < columns; ++column)
            ImGui::TableSetupColumn(c_groupNames[column], ImGuiTableColumnFlags_WidthFixed,
                                    columnWidth(column, columns));
        ImGui::TableNextRow();
        using t_group = void (*)(t_settingsLock&);
        constexpr t_group c_draw[c_groups] = {deviceGroup, measurementGroup, recordingGroup,
                                              plotsAndSessionGroup};
        for (int group = 0; group < c_groups; ++group) {
            // Moves on to a new row after the last column: with two columns, group 2 starts the
            // second row.
            ImGui::TableNextColumn();
            // Taken before the heading, so that the cell's height includes it.
            const float top = ImGui::GetCursorPosY();
            ImGui::SeparatorText(c_groupNames[group]);
            c_draw[group](lock);
            drawnGroups.groupHeights[group] = groupCellHeight(top, c_groupCellPaddingY);
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

// `columns` must lie between 1 and c_groups, the size of the array behind the span.
float settingsWindowWidth(int columns) {
    float widths[c_groups] = {};
    for (int column = 0; column < columns; ++column)
        widths[column] = columnWidth(column, columns);
    return tableWindowWidth(std::span(widths, columns), c_groupCellPadding);
}

} // namespace

void window_settings() {
    t_settingsState& state = settingsState;
    t_settingsLock lock(dataUpdaterMutex);

    listComPortsOnce(state);
    preselectFirstPort(state);
    takeOverSettings(state);
    dropOrphanedRequests();
    endRecordingOfEndedSession();

    placeWindow();
    // Runs before the groups are drawn, so a flag raised by one of their buttons is picked up in
    // the next frame.
    openRequestedPopups(state);
    drawPopups(state);
    drawGroups(lock);
    // Measured before End, while this window is still the current one.
    drawnGroups.height = neededWindowHeight();
    ImGui::End();
}

t_groupsNeeds settingsWindowNeeds() {
    t_groupsNeeds needs = drawnGroups;
    // The index is the number of columns. Both widths come from constants and are valid before the
    // first drawing, unlike the heights.
    needs.widths[2] = settingsWindowWidth(2);
    needs.widths[4] = settingsWindowWidth(4);
    return needs;
}

void loadingSpinner(const char* label, float radius, float thickness, const ImU32& color) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;

    const ImGuiID id = window->GetID(label);
    const float padding = ImGui::GetStyle().FramePadding.y;
    const ImVec2 pos = window->DC.CursorPos;
    const ImVec2 size(2 * radius, 2 * (radius + padding));
    const ImRect box(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    // Reserves the space before the visibility test, so the layout stays the same when the spinner
    // is clipped.
    ImGui::ItemSize(box, padding);
    if (!ImGui::ItemAdd(box, id)) return;

    const float time = static_cast<float>(ImGui::GetTime());
    constexpr int c_points = 30;
    // Swings between 0 and 25 in whole steps of 12 degrees. As aMax stays at 27 of 30 points (324
    // degrees), the span from aMin shrinks from 324 to 24 degrees and never vanishes.
    const float start = std::floor(std::fabs(std::sin(1.8f * time) * 25.0f));
    const float aMin = IM_PI * 2.0f * start / c_points;
    const float aMax = IM_PI * 2.0f * 27.0f / c_points;
    const ImVec2 centre(pos.x + radius, pos.y + radius + padding);

    ImDrawList* drawList = window->DrawList;
    drawList->PathClear();
    for (int i = 0; i < c_points; ++i) {
        const float a = aMin + (static_cast<float>(i) / c_points) * (aMax - aMin);
        // Adding time * 8 turns the whole arc by 8 radians a second, independently of its changing
        // length.
        drawList->PathLineTo(ImVec2(centre.x + std::cos(a + time * 8) * radius,
                                    centre.y + std::sin(a + time * 8) * radius));
    }
    drawList->PathStroke(color, 0, thickness);
}
