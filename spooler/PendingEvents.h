// The hook through which a job listing lets the window handle its pending events between two records.
#pragma once

#include <functional>

using PendingEventsRunner = std::function<void()>;

// Installs the function that runs the window's pending events once; an empty function runs nothing.
// The runner must not replace itself while it runs.
void SetPendingEventsRunner(PendingEventsRunner runner);

// Runs the window's pending events once, through the installed runner.
void RunPendingEvents();
