// The page-count helper, run by the viewer in a sandbox of its own for one queued document:
//
//   printqueue-pagecount [--format=TYPE] [--ppd=FILE] [--option=NAME=VALUE]... -- DOCUMENT
//
// prints the pages it prints as and exits 0, or exits with a status of HelperExit.h and says why in a last
// line on standard error.
#include "DocumentPageCount.h"
#include "HelperExit.h"
#include "LayoutOptions.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

using namespace cupslayer::helperexit;
namespace fs = std::filesystem;

struct Arguments {
  std::string format;
  std::optional<std::string> ppd;
  std::vector<cupslayer::JobOption> options;
  std::string document;
};

std::optional<Arguments> ParseArguments(int argc, char** argv) {
  Arguments arguments;
  int i = 1;
  for (; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    const std::string_view argument = argv[i];
    const std::size_t equals = argument.find('=', 9);
    if (argument.substr(0, 9) == "--format=") {
      arguments.format = argument.substr(9);
    } else if (argument.substr(0, 6) == "--ppd=" && argument.size() > 6) {
      arguments.ppd = std::string(argument.substr(6));
    } else if (argument.substr(0, 9) == "--option=" && equals != std::string_view::npos) {
      arguments.options.emplace_back(argument.substr(9, equals - 9), argument.substr(equals + 1));
    } else {
      return std::nullopt;
    }
  }
  if (i + 2 != argc || argv[i + 1][0] == '\0') return std::nullopt;
  arguments.document = argv[i + 1];
  arguments.options = cupslayer::LayoutOptions(arguments.options);  // again: this program hands them on
  return arguments;
}

// The document, mapped read-only for the life of the process (one count); std::nullopt when unreadable or empty.
std::optional<std::string_view> Mapped(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  std::optional<std::string_view> data;
  if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    const std::size_t size = static_cast<std::size_t>(status.st_size);
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) data = std::string_view(static_cast<const char*>(mapped), size);
  }
  if (fd >= 0) close(fd);
  return data;
}

enum class Declared { kUnknown, kPdf, kPostScript, kRaw, kOther, kInvalid };

// The media type without parameters, in lower case, and what it says.
Declared Classify(const std::string& format, std::string& type) {
  type = format.substr(0, format.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  if (type.empty() || type == "application/octet-stream") return Declared::kUnknown;
  if (type == "application/pdf" || type == "application/vnd.cups-pdf") return Declared::kPdf;
  if (type == "application/postscript" || type == "application/vnd.cups-postscript" ||
      type == "application/vnd.adobe-reader-postscript")
    return Declared::kPostScript;
  if (type == "application/vnd.cups-raw") return Declared::kRaw;
  // Handed to cupsfilter as one argument: a short, well-formed type/subtype only.
  static const std::regex wellFormed("[a-z0-9.+_-]+/[a-z0-9.+_-]+");
  return type.size() <= 127 && std::regex_match(type, wellFormed) ? Declared::kOther : Declared::kInvalid;
}

int Say(int status, const std::string& why) {
  std::fprintf(stderr, "printqueue-pagecount: %s\n", why.c_str());
  return status;
}

// Runs a tool found on PATH, its standard output into outputPath; kCounted when it exited 0, else why not.
int RunTool(const std::vector<std::string>& command, const char* outputPath) {
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, outputPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (failed == ENOENT) return Say(kToolMissing, command.front() + " is not installed");
  if (failed != 0) return failed == ENOMEM || failed == EAGAIN ? kOutOfMemory : kUncountable;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kUncountable;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return kCounted;
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (signal == SIGXCPU) return Say(kToolOverCpu, command.front() + " stopped by the processor time limit");
  if (signal == SIGXFSZ) return Say(kToolOverFileSize, command.front() + " stopped by the file size limit");
  return Say(kUncountable, command.front() + " failed (" + (signal ? "signal " : "status ") +
                               std::to_string(signal ? signal : WEXITSTATUS(status)) + ")");
}

// Which limit stopped a tool whose own end does not say (a filter killed under cupsfilter makes cupsfilter
// fail): the tools' processor time, the scratch space full, a file in the folder at the file-size limit.
int LimitThatStopped(const std::string& folder) {
  rlimit cpu{}, file{};
  rusage used{};
  if (getrlimit(RLIMIT_CPU, &cpu) == 0 && cpu.rlim_cur != RLIM_INFINITY && getrusage(RUSAGE_CHILDREN, &used) == 0 &&
      static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) >= cpu.rlim_cur)
    return Say(kToolOverCpu, "a tool was stopped by the processor time limit");
  struct statvfs space {};
  if (statvfs(folder.c_str(), &space) == 0 && space.f_bavail * space.f_frsize < 256 * 1024)
    return Say(kScratchFull, "the scratch space is full");
  if (getrlimit(RLIMIT_FSIZE, &file) != 0 || file.rlim_cur == RLIM_INFINITY) return kUncountable;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file(error) && entry.file_size(error) >= file.rlim_cur)
      return Say(kToolOverFileSize, "a tool was stopped by the file size limit");
  }
  return kUncountable;
}

// This run's own files: a new folder inside the working folder (helpers may share one), gone when done.
// Relative, so that no character of the working folder's path reaches a tool that gives it a meaning
// (Ghostscript reads '%' in an output name as a page number).
struct WorkFolder {
  std::string path;
  WorkFolder() {
    std::string pattern = "pagecount-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~WorkFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

// The pages of the PDF the tool writes into work, or why it gave none.
std::optional<long> CountToolOutput(const WorkFolder& work, const std::vector<std::string>& command,
                                    const std::string& pdf, const char* output, int& failure) {
  failure = RunTool(command, output);
  if (failure == kUncountable) failure = LimitThatStopped(work.path);
  if (failure != kCounted) return std::nullopt;
  failure = kUncountable;
  return cupslayer::CountPdfFilePages(pdf.c_str());
}

// A document path that no tool can read as an option.
std::string AsOperand(const std::string& path) { return path.front() == '-' ? "./" + path : path; }

// PostScript without structuring comments: Ghostscript runs it into a PDF, one page per page it shows, and
// qpdf counts that (a written file, not Ghostscript's messages, which a document could forge). Of a DOS EPS
// file Ghostscript reads only the PostScript section.
std::optional<long> InterpretPostScript(const std::string& path, int& failure) {
  const WorkFolder work;
  if (work.path.empty()) return std::nullopt;
  const std::string pdf = work.path + "/interpreted.pdf";
  return CountToolOutput(work,
                         {"gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dQUIET", "-sDEVICE=pdfwrite",
                          "-sOutputFile=" + pdf, "-f", AsOperand(path)},
                         pdf, "/dev/null", failure);
}

// Other formats: CUPS's filters for the printer convert the document to PDF, as the scheduler would, with
// the job's layout options. A type of "" lets cupsfilter tell the type from the data.
std::optional<long> ConvertAndCount(const Arguments& arguments, const std::string& type, int& failure) {
  const WorkFolder work;
  if (work.path.empty()) return std::nullopt;
  // Our own cups-files.conf, by its full path: the scheduler's may be unreadable to this account, and
  // temporary files belong here. Its MIME tables are read from /etc/cups where readable, else built in.
  const std::string workPath = fs::current_path().string() + "/" + work.path;
  const std::string configuration = workPath + "/cups-files.conf";
  std::ofstream(configuration) << "ServerRoot /etc/cups\nTempDir " << workPath << "\n";
  std::vector<std::string> command = {"cupsfilter",     "-c", configuration, "-p", AsOperand(*arguments.ppd), "-m",
                                      "application/pdf"};
  if (!type.empty()) command.insert(command.end(), {"-i", type});
  for (const cupslayer::JobOption& option : arguments.options)
    command.insert(command.end(), {"-o", option.second.empty() ? option.first : option.first + "=" + option.second});
  command.push_back(AsOperand(arguments.document));
  const std::string pdf = work.path + "/converted.pdf";
  return CountToolOutput(work, command, pdf, pdf.c_str(), failure);
}

// The document's pages, or std::nullopt with the status that says why in failure.
std::optional<long> CountDocument(const Arguments& arguments, int& failure) {
  failure = kUncountable;
  const std::optional<std::string_view> document = Mapped(arguments.document);
  if (!document) return std::nullopt;
  const bool isPostScript = cupslayer::LooksLikePostScript(document->data(), document->size());
  const bool isPdf = !isPostScript && cupslayer::LooksLikePdf(document->data(), document->size());
  std::string type;
  const Declared declared = Classify(arguments.format, type);
  // The data decides where the server passes it on as it is; a declared type must match the data.
  const bool sentAsIs = declared == Declared::kRaw || !arguments.ppd;
  if (isPostScript && (sentAsIs || declared == Declared::kUnknown || declared == Declared::kPostScript)) {
    if (const std::optional<long> pages = cupslayer::CountPostScriptPages(document->data(), document->size()))
      return pages;
    return InterpretPostScript(arguments.document, failure);
  }
  if (isPdf && (sentAsIs || declared == Declared::kUnknown || declared == Declared::kPdf))
    return cupslayer::CountPdfFilePages(arguments.document.c_str());
  if (sentAsIs) {
    failure = Say(kRawNotCountable, "raw data that is neither PDF nor PostScript");
    return std::nullopt;
  }
  if (declared == Declared::kUnknown) return ConvertAndCount(arguments, "", failure);
  if (declared == Declared::kOther) return ConvertAndCount(arguments, type, failure);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // First in the sandbox: the count's process limit; then the count itself, or the program named.
  const std::size_t limitLength = std::strlen(cupslayer::kLimitProcessesArgument);
  if (argc > 1 && std::strncmp(argv[1], cupslayer::kLimitProcessesArgument, limitLength) == 0) {
    const rlim_t most = std::strtoul(argv[1] + limitLength, nullptr, 10);
    const rlimit processes{most, most};
    if (most == 0 || setrlimit(RLIMIT_NPROC, &processes) != 0) return kBadCommandLine;
    const std::size_t runLength = std::strlen(cupslayer::kRunArgument);
    if (argc > 2 && std::strncmp(argv[2], cupslayer::kRunArgument, runLength) == 0) {
      argv[2] += runLength;
      execv(argv[2], argv + 2);
      return kBadCommandLine;
    }
    --argc;
    ++argv;
  }
  try {
    const std::optional<Arguments> arguments = ParseArguments(argc, argv);
    if (!arguments) {
      std::fprintf(stderr, "usage: %s [--format=TYPE] [--ppd=FILE] [--option=NAME=VALUE]... -- DOCUMENT\n", argv[0]);
      return kBadCommandLine;
    }
    int failure = kUncountable;
    const std::optional<long> pages = CountDocument(*arguments, failure);
    if (!pages || *pages < 1 || *pages > cupslayer::kMostCountablePages)
      return failure == kUncountable ? Say(failure, "the pages of this document cannot be told exactly") : failure;
    return std::printf("%ld\n", *pages) < 0 || std::fflush(stdout) != 0 ? kUncountable : kCounted;
  } catch (const std::bad_alloc&) {
    return Say(kOutOfMemory, "out of memory");  // under the limit the viewer set
  } catch (const std::exception&) {
    return kUncountable;
  }
}
