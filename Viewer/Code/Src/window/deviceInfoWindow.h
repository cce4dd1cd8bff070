#pragma once

// The "Device Information" window; the caller holds dataUpdaterMutex.
void window_deviceInfo();

// The window's width with its three groups in `columns` columns (3 or 2), each at its template.
float deviceInfoWindowWidth(int columns);
