// The program's start: creates the window, runs its event loop, and shows the contact message as the
// program ends after the window was closed.
#pragma once

// Runs the program with programName as its only argument (it takes no command line); returns its exit status:
// 1, after one line on standard error, when there is no display to show the window on.
int RunPrintQueue(char* programName);

// Chooses the event dispatcher the program runs on; called before the application object is made.
void ChooseEventDispatcher();
