#pragma once

// Sessions: one folder per connection under the sessions root holding the spill files of the
// four sample streams, and the nominal sample rate that the device settings imply.

#include <atomic>
#include <filesystem>
#include <string>

// The current session's folder; empty until the first session begins, never emptied again.
// Written by startSession on the acquisition thread, read by endSession after that thread
// has been joined.
extern std::filesystem::path sessionFolder;

// Set by the first startSession: from then on the streams hold a session, also after its
// connection has ended, until the next one begins.
extern std::atomic<bool> sessionStarted;
// Set by the user interface before it starts the acquisition thread that will begin a new
// session, and by that thread when another device answers after a reset; cleared when
// startSession is done or the thread ends without one. While set, the streams may be restarted
// at any moment, so nothing may begin to read the old session.
extern std::atomic<bool> sessionPending;

// Local application data / "KIVO" / "Sessions" (the temporary folder in place of the local
// application data when there is none). Worked out anew on each call, not created.
std::filesystem::path sessionsRoot();

// Stops the streams, deletes the session folders under the sessions root that no running copy
// holds (their spill files, and the folders once empty; nothing else), and starts the streams
// in a new session folder. The root is used only when it is a real folder of this user.
// Acquisition thread, without dataUpdaterMutex held.
void startSession();

// Stops the streams and deletes the current session's spill files, and its folder once empty.
// At exit, after the acquisition and export threads have been joined.
void endSession();

// The oversampling ratio an oversampling ratio text names, read the way the standard
// string-to-int conversion reads but without its exceptions; 16384 when it names none.
int oversamplingRatio(const std::string& osr);

// Samples per second for an oversampling ratio text and a power mode text ("HR", "LP", else
// the slowest prescaler). Never fails.
double nominalSampleRate(const std::string& osr, const std::string& powerMode);

// Marks the nominal rate of the current settings on all four streams. Takes dataUpdaterMutex
// itself: never call it with that mutex held.
void markRates();
