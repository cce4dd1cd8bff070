#pragma once

// Version of the program and its build suffix (shown right after the version).
inline constexpr char viewerVersion[] = "2.0";
inline constexpr char viewerBuild[] = "";
