// Lists one queue through the layer until the layer follows it by events, says so, and ends the way the
// program does (returning from main), so a test can see what the end leaves at the server.
#include "CupsConnection.h"
#include "QueueWatches.h"
#include "RecordingList.h"
#include "mod_tolvernproj.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string printer = argv[1];
  const std::wstring wide(printer.begin(), printer.end());  // the tests' queue names are ASCII
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    RecordingList list;
    mod_tolvernproj::GetJobs(wide, list);
    if (cupslayer::QueueWatches::Instance().Watch(cupslayer::CurrentServerAddress(), printer)->IsSubscribed()) {
      std::puts("subscribed");
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::puts("never subscribed");
  return 1;
}
