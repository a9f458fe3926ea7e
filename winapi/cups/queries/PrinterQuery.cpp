// CUPS-Get-Printers, asking only for what the level-1 records carry.
#include "PrinterQuery.h"

#include "AnswerReader.h"

#include <cups/cups.h>

#include <iterator>

namespace cupslayer {
namespace {

// printer-type bits of a queue that forwards to another server, or of a discovered network printer.
constexpr int kRemotePrinterTypeBits = CUPS_PRINTER_REMOTE | CUPS_PRINTER_DISCOVERED;

// device-uri tells which printer found on the network a queue stands for (see AddDiscovered).
const char* const kPrinterAttributes[] = {"printer-name",     "printer-info", "printer-make-and-model",
                                          "printer-location", "printer-type", "printer-is-temporary",
                                          "device-uri"};

// One printer group's values; what the description is made of once the group has ended.
struct PrinterReading {
  ListedPrinter listed;
  std::string makeAndModel, location;

  void Take(ipp_attribute_t* attribute) {
    if (Named(attribute, "printer-name")) {
      listed.values.name = TextOf(attribute);
    } else if (Named(attribute, "printer-info")) {
      listed.values.comment = TextOf(attribute);
    } else if (Named(attribute, "printer-make-and-model")) {
      makeAndModel = TextOf(attribute).value_or("");
    } else if (Named(attribute, "printer-location")) {
      location = TextOf(attribute).value_or("");
    } else if (Named(attribute, "printer-type") && (IntegerOf(attribute, 0) & kRemotePrinterTypeBits) != 0) {
      listed.kind = PrinterKind::Remote;
    } else if (Named(attribute, "printer-is-temporary") && ippGetValueTag(attribute) == IPP_TAG_BOOLEAN &&
               ippGetBoolean(attribute, 0) != 0) {
      // The server's stand-in for a network printer while something prints to it: listed with the network
      // printers, where it was before and will be after the server removes it.
      listed.kind = PrinterKind::Remote;
    } else if (Named(attribute, "device-uri")) {
      listed.deviceUri = TextOf(attribute).value_or("");
    }
  }
};

}  // namespace

std::string PrinterDescription(const std::string& name, const std::string& makeAndModel, const std::string& location) {
  return name + "," + makeAndModel + "," + location;
}

// Each printer group as it is read: libcups pools an answer's strings, and deleting a hundred thousand
// queues' answer at once took longer than reading it.
class PrinterGroupTaker final : public GroupTaker {
 public:
  explicit PrinterGroupTaker(std::vector<ListedPrinter>& printers) : m_printers(printers) {}
  void Begin() override { m_printers.clear(); }
  void Take(ipp_t* group) override {
    PrinterReading current;
    ForEachGroup(
        group, IPP_TAG_PRINTER, [&](ipp_attribute_t* attribute) { current.Take(attribute); },
        [&] {
          if (const auto& name = current.listed.values.name) {
            current.listed.values.flags = PRINTER_ENUM_ICON8;  // as the Windows spooler marks every printer record
            current.listed.values.description = PrinterDescription(*name, current.makeAndModel, current.location);
            m_printers.push_back(std::move(current.listed));
          }
        });
  }

 private:
  std::vector<ListedPrinter>& m_printers;
};

Outcome QueryPrinters(CupsConnection& connection, const Deadline& deadline, std::vector<ListedPrinter>& printers) {
  printers.clear();
  IppPtr request = connection.NewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kPrinterAttributes)), nullptr, kPrinterAttributes);
  PrinterGroupTaker taker(printers);
  const Reply reply = connection.Send(std::move(request), deadline, &taker);
  // No queues at all is an answer of its own status, not a failure.
  if (reply.outcome.kind == OutcomeKind::NotFound && reply.answer) return Outcome::Of(OutcomeKind::Answered);
  if (!reply.Ok()) printers.clear();
  return reply.outcome;
}

}  // namespace cupslayer
