#pragma once
// The implementations of the platform interfaces for the system being built
// for: the one place that tells Linux and Windows apart.
#ifdef _WIN32
#include "platform/win32/Win32Clock.h"
#include "platform/win32/Win32FileVersion.h"
#include "platform/win32/Win32InstanceLock.h"
#include "platform/win32/Win32SerialLine.h"
#include "platform/win32/Win32ThreadPriority.h"
#else
#include "platform/PeFileVersion.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixInstanceLock.h"
#include "platform/posix/PosixSerialLine.h"
#include "platform/posix/PosixThreadPriority.h"
#endif

namespace offaccel {

#ifdef _WIN32
using SystemClock = Win32Clock;
using SystemSerialLine = Win32SerialLine;
using SystemThreadPriority = Win32ThreadPriority;
using SystemInstanceLock = Win32InstanceLock;
using SystemFileVersion = Win32FileVersion;
#else
using SystemClock = PosixClock;
using SystemSerialLine = PosixSerialLine;
using SystemThreadPriority = PosixThreadPriority;
using SystemInstanceLock = PosixInstanceLock;
using SystemFileVersion = PeFileVersion;
#endif

}  // namespace offaccel
