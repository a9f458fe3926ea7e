// The program: shows the print spooler's printers and the queued jobs of the one chosen.
#include "Entry.h"

int main(int /*argc*/, char** argv) { return RunPrintQueue(argv[0]); }
