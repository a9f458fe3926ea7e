// Get-Job-Attributes for the page counter, asking only for what changes the count.
#include "JobDetailsQuery.h"

#include "LayoutOptions.h"

#include <vector>

namespace cupslayer {
namespace {

// A value as cupsd took it from the submitter's options: text, a number, or a truth value.
std::optional<std::string> ValueText(ipp_attribute_t* attribute) {
  const ipp_tag_t tag = ippGetValueTag(attribute);
  if (tag == IPP_TAG_INTEGER || tag == IPP_TAG_ENUM) return std::to_string(ippGetInteger(attribute, 0));
  if (tag == IPP_TAG_BOOLEAN) return std::string(ippGetBoolean(attribute, 0) ? "true" : "false");
  return TextOf(attribute);
}

}  // namespace

JobDetails QueryJobDetails(CupsConnection& connection, const std::string& printerName, int jobId,
                           const Deadline& deadline) {
  const std::optional<std::string> uri = connection.PrinterUri(printerName);
  if (!uri) return JobDetails{Outcome::Of(OutcomeKind::Refused, "no URI for the queue"), 0, {}, {}};
  IppPtr request = connection.NewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri->c_str());
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  // What the count needs: the documents, their format and the layout options.
  std::vector<const char*> attributes = LayoutOptionNames();
  attributes.insert(attributes.begin(), {"number-of-documents", "document-format"});
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(attributes.size()), nullptr, attributes.data());
  const Reply reply = connection.Send(std::move(request), deadline);
  ipp_t* answer = reply.answer.get();
  JobDetails details{reply.outcome, 0, {}, {}};
  if (answer == nullptr || !details.outcome.Ok()) return details;
  const auto take = [&](ipp_attribute_t* attribute) {
    const char* name = ippGetName(attribute);
    if (name == nullptr) return;
    if (Named(attribute, "number-of-documents")) {
      details.documents = IntegerOf(attribute, 0);
    } else if (Named(attribute, "document-format")) {
      details.documentFormat = TextOf(attribute).value_or(std::string());
    } else if (std::optional<std::string> value = IsLayoutOptionName(name) ? ValueText(attribute) : std::nullopt) {
      details.options.emplace_back(name, std::move(*value));
    }
  };
  ForEachGroup(answer, IPP_TAG_JOB, take, [] {});
  return details;
}

}  // namespace cupslayer
