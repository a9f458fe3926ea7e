// Runs the page counters' fuzz target where libFuzzer is not at hand (g++ builds): every file of the corpus,
// then a fixed number of deterministic mutations of them (bytes flipped, cut, repeated, spliced), so a CI
// run under the sanitizers is bounded and repeatable.
//
//   page_count_fuzz CORPUS_DIR [--mutations=N]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// The entry point is only declared here and must be linked in from the fuzz target. The program
// loads the corpus folder into memory, passes each file on unchanged, then passes on altered
// copies made by Mutated from one shared random generator. Nothing checks a result: a fault shows
// by ending the process before the closing message.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void Run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

// Needs a corpus that is not empty, since the index is taken modulo its size. The generator comes
// by reference so that each call continues the sequence; a copy would yield the same input every
// time.
std::string Mutated(const std::vector<std::string>& corpus, std::mt19937& random) {
  std::string input = corpus[random() % corpus.size()];
  const int edits = 1 + static_cast<int>(random() % 8);
  for (int e = 0; e < edits; ++e) {
    // Drawn anew for each edit because the size changes. It stays below the size, or is 0 for an
    // empty input, where inserting still works.
    const std::size_t at = input.empty() ? 0 : random() % input.size();
    switch (random() % 6) {
      case 0:
        if (!input.empty()) input[at] = static_cast<char>(random());
        break;
      case 1:
        input.resize(at);
        // Drops at least one byte of a non-empty input, and everything when at is 0, so later
        // edits must cope with an empty string.
        break;
      case 2:
        // substr returns a copy, cut off at the end of the input, so the insertion never reads
        // from the string it is changing.
        input.insert(at, input.substr(at, random() % 64));
        break;
      case 3: {
        const std::string& other = corpus[random() % corpus.size()];
        if (!other.empty()) input.insert(at, other.substr(random() % other.size(), random() % 256));
        break;
      }
      case 4: {
        static const char* const tokens[] = {"obj",
                                             "endobj",
                                             "R",
                                             "/Kids",
                                             "/Count",
                                             "/Pages",
                                             "xref",
                                             "trailer",
                                             "stream",
                                             "<<",
                                             ">>",
                                             "[",
                                             "]",
                                             "%%Page: 1 1\n",
                                             "%%Pages: (atend)\n",
                                             "%%BeginDocument\n",
                                             "%%Trailer\n",
                                             "99999999999",
                                             "2147483648",
                                             "\xC5\xD0\xD3\xC6"};
        // The count comes from the array itself, so a token can be added without changing this
        // line.
        input.insert(at, tokens[random() % (sizeof(tokens) / sizeof(tokens[0]))]);
        break;
      }
      default:
        if (!input.empty()) input.erase(at, random() % 32);
        break;
    }
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [--mutations=N]\n", argv[0]);
    return 2;
  }
  long mutations = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::strncmp(argv[i], "--mutations=", 12) == 0) mutations = std::strtol(argv[i] + 12, nullptr, 10);
  }
  std::vector<std::string> corpus;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    std::ifstream file(entry.path(), std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  // Mutated would otherwise divide by zero, and with no mutations the run would succeed without
  // testing anything.
  if (corpus.empty()) {
    std::fprintf(stderr, "%s: the corpus %s is empty\n", argv[0], argv[1]);
    return 2;
  }
  for (const std::string& input : corpus) Run(input);
  std::mt19937 random(20240305);
  for (long i = 0; i < mutations; ++i) Run(Mutated(corpus, random));
  std::printf("%zu corpus files and %ld mutations counted without a fault\n", corpus.size(), mutations);
  return 0;
}
