// Filtering a job's options down to the layout options the page count passes to the print filters.
#include "LayoutOptions.h"

#include <algorithm>
#include <regex>
#include <string_view>

namespace cupslayer {
namespace {

// Cuts submitted options down to a fixed set of names with short, plain values. LayoutOptions runs
// the name and value checks, then merges repeats; the same table feeds LayoutOptionNames, so names
// asked for match names accepted.
constexpr const char* kLayoutOptionNames[] = {
    "media",     "PageSize",    "cpi",  "lpi",     "page-left",   "page-right",
    "page-top",  "page-bottom", "wrap", "columns", "prettyprint", "orientation-requested",
    "landscape", "fit-to-page",
};

// The longest real value (a media name) is far shorter than 64.
bool IsSafeValue(const std::string& value) {
  static const std::regex safe("[A-Za-z0-9._-]{0,64}");
  return std::regex_match(value, safe);
}

}  // namespace

bool IsLayoutOptionName(std::string_view name) {
  return std::find(std::begin(kLayoutOptionNames), std::end(kLayoutOptionNames), name) != std::end(kLayoutOptionNames);
}

std::vector<const char*> LayoutOptionNames() { return {std::begin(kLayoutOptionNames), std::end(kLayoutOptionNames)}; }

std::vector<JobOption> LayoutOptions(const std::vector<JobOption>& options) {
  std::vector<JobOption> kept;
  for (const JobOption& option : options) {
    if (!IsLayoutOptionName(option.first) || !IsSafeValue(option.second)) continue;
    auto same =
        std::find_if(kept.begin(), kept.end(), [&](const JobOption& earlier) { return earlier.first == option.first; });
    if (same == kept.end()) same = kept.insert(same, option);
    same->second = option.second;
  }
  return kept;
}

}  // namespace cupslayer
