// The edition of this build: TesraD32 (32-bit flat) or TesraD (16-bit real mode).
//
// QEL_EDITION is set by the build (32 or 16) and is the one setting that every difference
// between the two programs reads: the program name, the platform macro, the banner, the
// address and register widths of the emulated machine, the spawn modes and the VA_LIST size.
#pragma once

#ifndef QEL_EDITION
#error "QEL_EDITION must be defined by the build (32 or 16)"
#endif
#ifndef QEL_VERSION_STRING
#define QEL_VERSION_STRING "Linux"
#endif

inline constexpr bool kEdition32 = QEL_EDITION == 32;
inline constexpr const char* kProgramName = kEdition32 ? "TesraD32" : "TesraD";
inline constexpr const char* kPlatformMacro = kEdition32 ? "_DOS32_" : "_DOS_";
inline constexpr int kVersionMajor = 2;
inline constexpr int kVersionMinor = 11;
inline constexpr const char* kVersionString = QEL_VERSION_STRING;
inline constexpr int kVaListSize = kEdition32 ? 8 : 6;
