// The "Recording" group of the settings window: the folder for recordings, Start and Stop,
// and the chosen folder in at most two lines.

#include "settingsGroups.h"

#include "deviceLink.h"
#include "deviceState.h"
#include "fileDialogs.h"
#include "guiLoop.h"
#include "imguiCompat.h"
#include "platformPaths.h"
#include "recorder.h"
#include "session.h"
#include "userInterface.h"
#include "utf8Sequence.h"

#include <imgui.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Folders are shortened and wrapped at the platform's separator.
constexpr char c_separator = static_cast<char>(fs::path::preferred_separator);
constexpr int c_namesTried = 1000;
static_assert(c_namesTried <= 9999, "the suggested name leaves room for \" (9999)\" only");

fs::path fromUtf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string toUtf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

void recordingPathButton(t_settingsState& state, t_settingsLock& lock) {
    const bool disabled = recorder.isActive() || firmwareUpdateRequested;
    beginDisabled(disabled);
    if (ImGui::Button("Choose Folder...")) {
        fs::path folder;
        lock.withoutLock([&] {
            folder = dialogs.pickFolder(ui::recordingFolder.empty() ? get_desktop_path()
                                                                    : ui::recordingFolder);
        });
        if (folder.empty()) {
            reportMissingDialogProgram(state);
        } else {
            ui::recordingFolder = folder;
        }
    }
    ImGui::SetItemTooltip("Folder for recordings - every recording becomes a new CSV file there");
    endDisabled(disabled);
}

// "name.csv", then "name (2).csv", ...: the first one created anew. Two recordings started
// within one second get the same suggested name, and the second must never replace the first.
// When no file can be created at all, the first name: starting the recording then fails and
// says so with that path.
fs::path claimNewFile(const fs::path& folder, const std::string& name) {
    const fs::path first = folder / fromUtf8(name);
    for (int k = 1; k <= c_namesTried; ++k) {
        const fs::path candidate =
            k == 1 ? first
                   : folder / fromUtf8(toUtf8(first.stem()) + " (" + std::to_string(k) + ")" +
                                       toUtf8(first.extension()));
        std::FILE* file = platform::openFile(candidate, "wbx");
        if (file != nullptr) {
            std::fclose(file);
            return candidate;
        }
        if (errno != EEXIST) break;
    }
    return first;
}

// The recording's own report, apart from the export's: an export that ends meanwhile, or in
// the same frame, neither renames its file nor takes its fault.
void reportRecording(const fs::path& file, bool written, uint64 lost) {
    {
        std::lock_guard<std::mutex> pathLock(exportPathMutex);
        recordingPath = toUtf8(file);
        recordingNote = lost > 0 ? std::to_string(lost) +
                                       " Rows were lost while the Disk refused Writes; the "
                                       "others are in the File."
                                 : std::string();
    }
    recordingFailed = !written;
    showRecordingFinishedPopup = true;
}

void startRecording(t_settingsLock& lock) {
    fs::path path;
    std::string header;
    lock.withoutLock([&] {
        path = claimNewFile(ui::recordingFolder, csvSuggestedName());
        header = csvHeader("Recording");
    });
    if (!recorder.start(path, header)) reportRecording(path, false, 0);
}

// Whatever answers after Connect, a reset or an update may be another device. Until it is
// identified and its session has begun, a header would name the previous device (and its
// settings) above the samples of the next one.
bool deviceBeingIdentified() {
    return deviceResetRequested || sessionPending;
}

void recordingButton(t_settingsLock& lock) {
    if (recorder.isActive()) {
        if (ImGui::Button("Stop Recording")) endRecording();
        ImGui::SetItemTooltip("Ends the recording - the file is complete then");
        return;
    }
    const bool identifying = deviceBeingIdentified();
    const bool disabled = serial.load() == nullptr || firmwareUpdateRequested ||
                          ui::recordingFolder.empty() || identifying;
    beginDisabled(disabled);
    if (ImGui::Button("Start Recording")) startRecording(lock);
    ImGui::SetItemTooltip(
        "Writes every new sample directly into a new CSV file in the chosen folder until Stop "
        "Recording%s",
        identifying ? "\nPossible once the device that answers has been identified" : "");
    endDisabled(disabled);
}

float textWidth(const std::string& text) {
    return ImGui::CalcTextSize(text.c_str(), nullptr, false, -1.0f).x;
}

// The end of the UTF-8 character that starts at `position`, at most `limit`.
size_t nextCharacter(const std::string& text, size_t position, size_t limit) {
    return std::min(utf8CharacterEnd(text, position), limit);
}

} // namespace

// Lines of at most `width` pixels, broken after separators; a folder name too wide alone is
// broken between characters, and every line holds at least one character.
std::vector<std::string> wrapFolderText(const std::string& text, float width) {
    std::vector<std::string> lines;
    std::string line;
    size_t i = 0;
    while (i < text.size()) {
        const size_t separator = text.find(c_separator, i);
        const size_t end = separator == std::string::npos ? text.size() : separator + 1;
        const std::string part = text.substr(i, end - i);
        if (textWidth(line + part) <= width) {
            line += part;
            i = end;
        } else if (!line.empty()) {
            lines.push_back(line);
            line.clear();
        } else {
            size_t take = 0;
            while (take < part.size()) {
                const size_t next = nextCharacter(part, take, part.size());
                if (take > 0 && textWidth(part.substr(0, next)) > width) break;
                take = next;
            }
            lines.push_back(part.substr(0, take));
            i += take;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// At most two lines: leading folders are dropped one at a time (keeping the separator before
// the rest), then single characters, behind "...".
std::vector<std::string> shortenFolderText(const std::string& full, float width) {
    std::vector<std::string> lines = wrapFolderText(full, width);
    size_t cut = 0;
    while (lines.size() > 2 && cut < full.size()) {
        const size_t separator = full.find(c_separator, cut + 1);
        cut = separator != std::string::npos ? separator : nextCharacter(full, cut, full.size());
        lines = wrapFolderText("..." + full.substr(cut), width);
    }
    return lines;
}

namespace {

// Re-wrapped only when the folder or the width changes.
void recordingPathText() {
    static std::string cachedPath;
    static float cachedWidth = 0;
    static std::vector<std::string> cachedLines;

    if (ui::recordingFolder.empty()) {
        ImGui::TextDisabled("No folder chosen");
        return;
    }
    const std::string full = toUtf8(ui::recordingFolder);
    const float width = ImGui::GetContentRegionAvail().x;
    if (full != cachedPath || width != cachedWidth) {
        cachedPath = full;
        cachedWidth = width;
        cachedLines = shortenFolderText(full, width);
    }
    ImGui::BeginGroup();
    for (const std::string& line : cachedLines)
        ImGui::TextDisabled("%s", line.c_str());
    ImGui::EndGroup();
    if (ImGui::IsItemHovered() && !ImGui::IsTooltipBlockedByModal()) {
        ImGui::SetTooltip("%s", full.c_str());
    }
}

} // namespace

void endRecording() {
    if (!recorder.isActive()) return;
    const bool written = recorder.stop();
    reportRecording(recorder.file(), written, recorder.lostRows());
}

namespace {

// While the disk refuses the recording's rows they wait in memory; beyond a limit whole rows
// are given up, and the file gets a hole, which stays said until the recording ends. One short
// line, which the group's cell has room for under a folder of two lines.
void recordingWarning() {
    const bool refused = recorder.writesRefused();
    const auto lost =
        static_cast<unsigned long long>(recorder.isActive() ? recorder.lostRows() : 0);
    if (lost == 0 && !refused) return;
    ImGui::PushStyleColor(ImGuiCol_Text, warningTextColor);
    if (lost == 0)
        ImGui::TextWrapped("Recording file could not be written: rows wait in memory.");
    else if (refused)
        ImGui::TextWrapped("Recording file could not be written: %llu rows lost.", lost);
    else
        ImGui::TextWrapped("Recording has a hole: %llu rows lost.", lost);
    ImGui::PopStyleColor();
}

} // namespace

void recordingGroup(t_settingsLock& lock) {
    recordingPathButton(settingsState, lock);
    recordingButton(lock);
    recordingPathText();
    recordingWarning();
}
