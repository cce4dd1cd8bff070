#include "settingsGroups.h"

// The groups' controls come with the settings controls; until then each group shows its
// heading alone.
void deviceGroup(t_settingsLock&) {}
void measurementGroup(t_settingsLock&) {}
void recordingGroup(t_settingsLock&) {}
void plotsAndSessionGroup(t_settingsLock&) {}
