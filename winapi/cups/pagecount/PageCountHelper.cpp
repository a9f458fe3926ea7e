// The page-count helper: counts one queued document's pages and prints the count. The viewer runs it as a
// confined child process in a private folder, so that a document that crashes, stalls or exhausts a
// counter ends this process and nothing else.
//
//   printqueue-pagecount [--format=TYPE] [--ppd=FILE] [--option=NAME=VALUE]... -- DOCUMENT
//
// Prints the number of pages the document prints as, in decimal, and exits 0; otherwise exits with one of
// the statuses of HelperExit.h (damaged or unconvertible, raw data, a tool missing, a limit reached) and says
// why in a last line on standard error. PDF is counted with qpdf; PostScript by its
// structuring comments, else by Ghostscript (always -dSAFER); other formats, on a queue with a PPD, are
// converted to PDF by CUPS's own filters for that printer (cupsfilter) and that PDF is counted. Without a
// PPD (a raw queue) or for raw data, only PDF and PostScript are counted.
#include "DocumentPageCount.h"
#include "HelperExit.h"
#include "LayoutOptions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using cupslayer::JobOption;

using namespace cupslayer::helperexit;

// The child's status when the tool it was to run is not there (as a shell says it).
constexpr int kNoSuchTool = 127;

// CUPS's media types are short; anything longer is not one.
constexpr std::size_t kLongestMediaType = 127;

// Where the scheduler's configuration lives on Debian and in CUPS's own default build.
constexpr const char* kSchedulerServerRoot = "/etc/cups";

// A document's pages, or the exit status that says why there are none.
struct Counted {
  std::optional<long> pages;
  int failure = kUncountable;
};

Counted Pages(std::optional<long> pages) { return Counted{pages, kUncountable}; }
Counted Failure(int status) { return Counted{std::nullopt, status}; }

struct Arguments {
  std::string format;
  std::optional<std::string> ppd;
  std::vector<JobOption> options;
  std::string document;
};

std::optional<Arguments> ParseArguments(int argc, char** argv) {
  Arguments arguments;
  std::vector<JobOption> options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") {
      ++i;
      break;
    }
    if (argument.substr(0, 9) == "--format=") {
      arguments.format = argument.substr(9);
    } else if (argument.substr(0, 6) == "--ppd=" && argument.size() > 6) {
      arguments.ppd = std::string(argument.substr(6));
    } else if (argument.substr(0, 9) == "--option=") {
      const std::string_view option = argument.substr(9);
      const std::size_t equals = option.find('=');
      if (equals == std::string_view::npos) return std::nullopt;
      options.emplace_back(option.substr(0, equals), option.substr(equals + 1));
    } else {
      return std::nullopt;
    }
  }
  if (i + 1 != argc || argv[i][0] == '\0') return std::nullopt;
  arguments.document = argv[i];
  // Filtered again here: this program hands them to the print filters.
  arguments.options = cupslayer::LayoutOptions(options);
  return arguments;
}

// The document, mapped read-only.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
      m_size = static_cast<std::size_t>(status.st_size);
      m_opened = true;
      if (m_size > 0) {
        void* mapped = mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
          m_opened = false;
          m_size = 0;
        } else {
          m_data = static_cast<const char*>(mapped);
        }
      }
    }
    close(fd);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (m_data != nullptr) munmap(const_cast<char*>(m_data), m_size);
  }
  bool Opened() const { return m_opened; }
  const char* Data() const { return m_data; }
  std::size_t Size() const { return m_size; }

 private:
  const char* m_data = nullptr;
  std::size_t m_size = 0;
  bool m_opened = false;
};

enum class Declared { kUnknown, kPdf, kPostScript, kRaw, kOther, kInvalid };

bool IsMediaTypeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == '_';
}

// The media type without parameters ("text/plain; charset=utf-8" is text/plain), in lower case.
std::string BareMediaType(const std::string& format) {
  std::string type = format.substr(0, format.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return type;
}

Declared Classify(const std::string& type) {
  if (type.empty() || type == "application/octet-stream") return Declared::kUnknown;
  if (type == "application/pdf" || type == "application/vnd.cups-pdf") return Declared::kPdf;
  if (type == "application/postscript" || type == "application/vnd.cups-postscript" ||
      type == "application/vnd.adobe-reader-postscript") {
    return Declared::kPostScript;
  }
  if (type == "application/vnd.cups-raw") return Declared::kRaw;
  // Handed to cupsfilter as one argument: a well-formed type/subtype only.
  const std::size_t slash = type.find('/');
  if (type.size() > kLongestMediaType || slash == std::string::npos || slash == 0 || slash + 1 == type.size() ||
      type.find('/', slash + 1) != std::string::npos) {
    return Declared::kInvalid;
  }
  const bool wellFormed =
      std::all_of(type.begin(), type.end(), [](char c) { return c == '/' || IsMediaTypeCharacter(c); });
  return wellFormed ? Declared::kOther : Declared::kInvalid;
}

// Runs a tool found on PATH with its standard output into outputPath (or /dev/null) and waits for it; this
// process has one thread, so the child may do as it likes before exec. kCounted when it exited with status
// 0, else why not.
int RunTool(const std::vector<std::string>& command, const char* outputPath) {
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return errno == ENOMEM || errno == EAGAIN ? kOutOfMemory : kUncountable;
  if (pid == 0) {
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(outputPath, O_WRONLY | O_CREAT | O_TRUNC, S_IRUSR | S_IWUSR);
    if (input < 0 || output < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(errno == ENOENT ? kNoSuchTool : 126);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kUncountable;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return kCounted;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoSuchTool) {
    std::fprintf(stderr, "printqueue-pagecount: %s is not installed\n", command.front().c_str());
    return kToolMissing;
  }
  if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGXFSZ)) {
    std::fprintf(stderr, "printqueue-pagecount: %s stopped by the %s limit\n", command.front().c_str(),
                 WTERMSIG(status) == SIGXCPU ? "processor time" : "file size");
    return WTERMSIG(status) == SIGXCPU ? kToolOverCpu : kToolOverFileSize;
  }
  std::fprintf(stderr, "printqueue-pagecount: %s failed (%s %d)\n", command.front().c_str(),
               WIFSIGNALED(status) ? "signal" : "status", WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
  return kUncountable;
}

// Whether a limit stopped a tool that failed, where the tool's own end does not say it (a filter under
// cupsfilter killed by SIGXCPU or SIGXFSZ makes cupsfilter fail): the processor time its processes used,
// the files left in the work folder at the file-size limit, the scratch space full.
int LimitThatStopped(const std::string& folder) {
  rlimit cpu{};
  rusage used{};
  if (getrlimit(RLIMIT_CPU, &cpu) == 0 && cpu.rlim_cur != RLIM_INFINITY && getrusage(RUSAGE_CHILDREN, &used) == 0 &&
      static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) >= cpu.rlim_cur) {
    std::fputs("printqueue-pagecount: a tool was stopped by the processor time limit\n", stderr);
    return kToolOverCpu;
  }
  struct statvfs space {};
  constexpr unsigned long kNearlyFull = 256 * 1024;
  if (statvfs(folder.c_str(), &space) == 0 && space.f_bavail * space.f_frsize < kNearlyFull) {
    std::fputs("printqueue-pagecount: the scratch space is full\n", stderr);
    return kScratchFull;
  }
  rlimit file{};
  if (getrlimit(RLIMIT_FSIZE, &file) != 0 || file.rlim_cur == RLIM_INFINITY) return kUncountable;
  int status = kUncountable;
  if (DIR* entries = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(entries)) {
      struct stat written {};
      if (fstatat(dirfd(entries), entry->d_name, &written, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(written.st_mode) &&
          static_cast<rlim_t>(written.st_size) >= file.rlim_cur) {
        status = kToolOverFileSize;
      }
    }
    closedir(entries);
  }
  if (status == kToolOverFileSize)
    std::fputs("printqueue-pagecount: a tool was stopped by the file size limit\n", stderr);
  return status;
}

// The pages of the PDF a tool wrote, or why the tool gave none.
Counted CountToolOutput(int toolResult, const std::string& pdf) {
  if (toolResult == kUncountable) toolResult = LimitThatStopped(pdf.substr(0, pdf.rfind('/')));
  if (toolResult != kCounted) return Failure(toolResult);
  return Pages(cupslayer::CountPdfFilePages(pdf.c_str()));
}

bool WriteWholeFile(const std::string& path, std::string_view data) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
  return std::fclose(file) == 0 && written;
}

// Where this run's own files go: a new folder inside the working folder, so they cannot collide with the
// document or the PPD the viewer put there, removed when done (the viewer may count several documents of a
// job in one folder, and a converted document may be large). Relative, so that no character of the working
// folder's path reaches a tool that gives it a meaning (Ghostscript reads '%' in an output name as a page
// number).
class WorkFolder {
 public:
  WorkFolder() {
    std::string pattern = "pagecount-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder() {
    if (m_path.empty()) return;
    // Only files are made in it: the outputs and cupsfilter's temporary files.
    if (DIR* entries = opendir(m_path.c_str())) {
      while (const dirent* entry = readdir(entries)) unlinkat(dirfd(entries), entry->d_name, 0);
      closedir(entries);
    }
    rmdir(m_path.c_str());
  }
  bool Made() const { return !m_path.empty(); }
  std::string File(const char* leaf) const { return m_path + "/" + leaf; }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// A document path that no tool can read as an option.
std::string AsOperand(const std::string& path) { return path.front() == '-' ? "./" + path : path; }

// PostScript without structuring comments: Ghostscript runs it into a PDF, one page per page it shows, and
// qpdf counts that. Counting a written file rather than Ghostscript's messages keeps a document from
// printing a count of its own choosing.
Counted InterpretPostScript(const MappedFile& document, const std::string& path) {
  const std::string_view section = cupslayer::PostScriptSection(document.Data(), document.Size());
  if (section.empty()) return Failure(kUncountable);
  const WorkFolder work;
  if (!work.Made()) return Failure(kUncountable);
  std::string source = AsOperand(path);
  if (section.data() != document.Data()) {  // a DOS EPS file: only its PostScript section is PostScript
    source = work.File("section.ps");
    if (!WriteWholeFile(source, section)) return Failure(kUncountable);
  }
  const std::string pdf = work.File("interpreted.pdf");
  return CountToolOutput(RunTool({"gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dQUIET", "-sDEVICE=pdfwrite",
                                  "-sOutputFile=" + pdf, "-f", source},
                                 "/dev/null"),
                         pdf);
}

Counted CountPostScript(const MappedFile& document, const std::string& path) {
  if (const std::optional<long> pages = cupslayer::CountPostScriptPages(document.Data(), document.Size())) {
    return Pages(pages);
  }
  return InterpretPostScript(document, path);
}

// Other formats: CUPS's filters for the printer convert the document to PDF, as the scheduler would before
// printing it, with the job's layout options. A type of "" lets cupsfilter tell the type from the data.
Counted ConvertAndCount(const Arguments& arguments, const std::string& type) {
  const WorkFolder work;
  if (!work.Made()) return Failure(kUncountable);
  // Our own cups-files.conf, by its full path (cupsfilter takes the folder it is in as the server root
  // unless it names one): the scheduler's own may be unreadable to this account, and temporary files belong
  // in this folder. The scheduler's MIME types and conversions are used where this account can read them;
  // compiled-in defaults serve for everything else.
  char folder[4096];
  if (getcwd(folder, sizeof(folder)) == nullptr) return Failure(kUncountable);
  const std::string workPath = std::string(folder) + "/" + work.Path();
  const std::string configuration = workPath + "/cups-files.conf";
  if (!WriteWholeFile(configuration,
                      std::string("ServerRoot ") + kSchedulerServerRoot + "\nTempDir " + workPath + "\n")) {
    return Failure(kUncountable);
  }

  std::vector<std::string> command = {"cupsfilter",     "-c", configuration, "-p", AsOperand(*arguments.ppd), "-m",
                                      "application/pdf"};
  if (!type.empty()) {
    command.push_back("-i");
    command.push_back(type);
  }
  for (const JobOption& option : arguments.options) {
    command.push_back("-o");
    command.push_back(option.second.empty() ? option.first : option.first + "=" + option.second);
  }
  command.push_back(AsOperand(arguments.document));
  const std::string pdf = work.File("converted.pdf");
  return CountToolOutput(RunTool(command, pdf.c_str()), pdf);
}

// The document's pages, or why they cannot be counted.
Counted CountDocument(const Arguments& arguments) {
  const MappedFile document(arguments.document);
  if (!document.Opened() || document.Size() == 0) return Failure(kUncountable);
  const bool isPdf = cupslayer::LooksLikePdf(document.Data(), document.Size());
  const bool isPostScript = cupslayer::LooksLikePostScript(document.Data(), document.Size());
  const std::string type = BareMediaType(arguments.format);
  const Declared declared = Classify(type);

  // The data decides where the server passes it on as it is; a declared type must match the data.
  const bool sentAsIs = declared == Declared::kRaw || !arguments.ppd;
  const bool countPostScript =
      isPostScript && (sentAsIs || declared == Declared::kUnknown || declared == Declared::kPostScript);
  const bool countPdf =
      !isPostScript && isPdf && (sentAsIs || declared == Declared::kUnknown || declared == Declared::kPdf);
  if (countPostScript) return CountPostScript(document, arguments.document);
  if (countPdf) return Pages(cupslayer::CountPdfFilePages(arguments.document.c_str()));
  if (sentAsIs) return Failure(kRawNotCountable);  // PDF and PostScript sent as they are were counted above
  if (declared == Declared::kUnknown) return ConvertAndCount(arguments, "");
  if (declared == Declared::kOther) return ConvertAndCount(arguments, type);
  return Failure(kUncountable);
}

}  // namespace

int main(int argc, char** argv) {
  // In the sandbox, first: the count's process limit; then the count itself, or the program named.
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
    const Counted counted = CountDocument(*arguments);
    if (!counted.pages) {
      if (counted.failure == kUncountable) {
        std::fputs("printqueue-pagecount: the pages of this document cannot be told exactly\n", stderr);
      } else if (counted.failure == kRawNotCountable) {
        std::fputs("printqueue-pagecount: raw data that is neither PDF nor PostScript\n", stderr);
      }
      return counted.failure;
    }
    if (*counted.pages < 1 || *counted.pages > cupslayer::kMostCountablePages) return kUncountable;
    if (std::printf("%ld\n", *counted.pages) < 0 || std::fflush(stdout) != 0) return kUncountable;
    return kCounted;
  } catch (const std::bad_alloc&) {
    std::fputs("printqueue-pagecount: out of memory\n", stderr);
    return kOutOfMemory;  // under the limit the viewer set
  } catch (const std::exception&) {
    return kUncountable;
  }
}
