// A stand-in for a page-count helper taken over by a hostile document: run in the count's sandbox in the
// helper's place, it does the one harmful thing its document (the last argument) names and prints how far
// it got as its "count":
//   fork N     starts up to N processes that wait; prints how many there were
//   fill MIB   writes its working folder and /tmp until refused or MIB in all; prints the MiB written
//   spin       spins on the processor until a limit stops it
//   big        writes one file until a limit stops it
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::string mode;
  long most = 0;
  std::ifstream(argv[argc - 1]) >> mode >> most;
  if (mode == "fork") {
    long started = 0;
    while (started < most) {
      const pid_t pid = fork();
      if (pid < 0) break;
      if (pid == 0) {
        pause();
        _exit(0);
      }
      ++started;
    }
    std::printf("%ld\n", started + 1);
    std::fflush(stdout);
    _exit(0);  // the waiting processes end with the sandbox
  }
  if (mode == "fill") {
    const std::vector<char> mib(1 << 20, 'x');
    long written = 0;
    for (int file = 0; written < most; ++file) {
      // Files of 16 MiB, under any file-size limit: only the space itself may stop them.
      const std::string path = std::string(file % 2 == 0 ? "./fill-" : "/tmp/fill-") + std::to_string(file);
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) break;
      bool full = false;
      for (int i = 0; i < 16 && written < most && !full; ++i) {
        full = write(fd, mib.data(), mib.size()) != static_cast<ssize_t>(mib.size());
        if (!full) ++written;
      }
      close(fd);
      if (full) break;
    }
    std::printf("%ld\n", written + 1);
    return 0;
  }
  if (mode == "spin") {
    for (volatile unsigned long i = 0;; i = i + 1) {
    }
  }
  if (mode == "big") {
    const std::vector<char> mib(1 << 20, 'x');
    const int fd = open("big", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    while (fd >= 0 && write(fd, mib.data(), mib.size()) > 0) {
    }
    return 1;
  }
  return 2;
}
