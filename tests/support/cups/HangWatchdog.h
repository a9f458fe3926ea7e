// A test that hangs is killed by ctest with nothing to show where. Every test program that starts a server
// of its own arms this: past the bound it prints every thread's stack (gdb, else the kernel's view of
// each thread) and aborts, before ctest's own timeout, so the log says what it waited for.
#pragma once

void ArmHangWatchdog();
