#pragma once

// The "Device Information" window; the caller holds dataUpdaterMutex.
void window_deviceInfo();
