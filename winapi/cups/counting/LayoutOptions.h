// The job options that change how a document lays out on pages, and only those that are safe to hand to
// the print filters when counting its pages. Option names and values come from whoever submitted the job.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cupslayer {

using JobOption = std::pair<std::string, std::string>;

// The options among options whose name is a layout option (LayoutOptionNames) and whose value is at most 64
// letters, digits, '.', '_' or '-' (an empty value says "yes" to a switch such as landscape); a name given more
// than once keeps its last acceptable value, in the order of the names' first appearance.
std::vector<JobOption> LayoutOptions(const std::vector<JobOption>& options);

// Whether the name is one of the layout options, and all their names, for asking the server for them.
bool IsLayoutOptionName(std::string_view name);
std::vector<const char*> LayoutOptionNames();

}  // namespace cupslayer
