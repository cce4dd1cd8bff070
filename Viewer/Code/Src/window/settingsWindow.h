#pragma once

// The "Settings" window: device, measurement, recording and session controls and the popups
// that report results and failures.

#include "topRow.h"

#include <JUX/defines.h>

#include <imgui.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// A report popup waiting for its turn or shown. Its variable texts are taken when it is raised,
// so a later report of the same kind cannot rewrite one that waits or is on screen.
struct t_popupReport {
    const char* title = nullptr;
    std::string text;
    // A line below the text: what an export or a recording could not keep, or that another
    // program holds the port Connect could not open.
    std::string note;
    bool failed = false;
};

// What the settings window keeps from frame to frame. Touched only on the GUI thread.
struct t_settingsState {
    std::vector<uint8> availableComPorts;
    bool comPortsListed = false;
    int selectedComPort = -1;
    int availableComPortsIndex = 0;
    bool firstRun = true;
    // Requests to open the window's own popups in the next frame.
    bool showConnectionError = false;
    // The failed Connect found the port held by another program (not absent or silent).
    bool comPortInUse = false;
    bool showFirmwareUpdateDontDisconnectPowerWarning = false;
    bool showFirmwareUpdateDownloadStartInfo = false;
    bool showFirmwareUpdateInvalidFileSelectedError = false;
    bool showDialogProgramMissing = false;
    std::string missingDialogProgram;
    // Modal popups of one level replace each other, so they are shown one at a time, in the
    // order they were raised.
    std::deque<t_popupReport> waitingPopups;
    t_popupReport shownPopup;
    int dropDown_powerMode_selectedItem = 0;
    int dropDown_osr_selectedItem = 0;
    int dropDown_minimumChannel_selectedItem = 0;
};
extern t_settingsState settingsState;

inline constexpr const char* dropDown_powerMode_items[] = {"VLP", "LP", "HR"};
inline constexpr const char* dropDown_osr_items[] = {"16384", "8192", "4096", "2048",
                                                     "1024",  "512",  "256",  "128"};
inline constexpr const char* dropDown_minimumChannel_items[] = {"0", "1", "2", "3"};

// The window's hold on dataUpdaterMutex during one call of window_settings, shared by its
// controls.
class t_settingsLock {
public:
    explicit t_settingsLock(std::mutex& mutex) : m_lock(mutex) {}
    // Runs `function` with the lock released (dialogs, joins, work that takes the mutex
    // itself), taking it again afterwards; only runs it when the lock is not held.
    void withoutLock(const std::function<void()>& function);
    // Lets go of the lock for the rest of the frame (after a Disconnect).
    void release();
    bool locked() const { return m_lock.owns_lock(); }

private:
    std::unique_lock<std::mutex> m_lock;
};

// Half alpha and no input while `disabled`; hand both the same value computed before drawing.
void beginDisabled(bool disabled);
void endDisabled(bool disabled);

// After a dialog that gave no path: raises the report that names the program the dialog
// lacked, if that was why.
void reportMissingDialogProgram(t_settingsState& state);

// Takes dataUpdaterMutex itself; the caller holds no lock.
void window_settings();

// What the window needs in the top row: its widths with its four groups in a row and folded
// into two columns, and its height as last drawn.
t_groupsNeeds settingsWindowNeeds();

// A spinning open arc in place of a button while the device is busy. `label` is the id only.
void loadingSpinner(const char* label, float radius, float thickness, const ImU32& color);
