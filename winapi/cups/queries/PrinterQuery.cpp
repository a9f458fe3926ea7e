// CUPS-Get-Printers, asking only for what the level-1 records carry.
#include "PrinterQuery.h"

#include <cups/cups.h>

#include <iterator>

namespace cupslayer {
namespace {

// device-uri tells which printer found on the network a queue stands for (see AddDiscovered).
const char* const kPrinterAttributes[] = {"printer-name",     "printer-info", "printer-make-and-model",
                                          "printer-location", "printer-type", "printer-is-temporary",
                                          "device-uri"};

struct PrinterAttributes {
  std::optional<std::string> name;
  std::optional<std::string> info;
  std::optional<std::string> makeAndModel;
  std::optional<std::string> location;
  int type = 0;
  bool temporary = false;
  std::string deviceUri;
};

void Take(PrinterAttributes& printer, ipp_attribute_t* attribute) {
  if (Named(attribute, "printer-name")) {
    printer.name = TextOf(attribute);
  } else if (Named(attribute, "printer-info")) {
    printer.info = TextOf(attribute);
  } else if (Named(attribute, "printer-make-and-model")) {
    printer.makeAndModel = TextOf(attribute);
  } else if (Named(attribute, "printer-location")) {
    printer.location = TextOf(attribute);
  } else if (Named(attribute, "printer-type")) {
    printer.type = IntegerOf(attribute, 0);
  } else if (Named(attribute, "printer-is-temporary")) {
    printer.temporary = ippGetValueTag(attribute) == IPP_TAG_BOOLEAN && ippGetBoolean(attribute, 0) != 0;
  } else if (Named(attribute, "device-uri")) {
    printer.deviceUri = TextOf(attribute).value_or("");
  }
}

// A temporary queue is the server's stand-in for a network printer while something prints to it: it is
// listed with the network printers, where it was before and will be after the server removes it.
ListedPrinter Listed(const PrinterAttributes& printer) {
  ListedPrinter listed;
  const bool remote = (printer.type & kRemotePrinterTypeBits) != 0 || printer.temporary;
  listed.kind = remote ? PrinterKind::Remote : PrinterKind::Local;
  listed.values.flags = PRINTER_ENUM_ICON8;  // as the Windows spooler marks every printer record
  listed.values.name = printer.name;
  listed.values.comment = printer.info;
  listed.values.description =
      PrinterDescription(*printer.name, printer.makeAndModel.value_or(""), printer.location.value_or(""));
  listed.deviceUri = printer.deviceUri;
  return listed;
}

}  // namespace

std::string PrinterDescription(const std::string& name, const std::string& makeAndModel, const std::string& location) {
  return name + "," + makeAndModel + "," + location;
}

Outcome QueryPrinters(CupsConnection& connection, const Deadline& deadline, std::vector<ListedPrinter>& printers) {
  printers.clear();
  IppPtr request = connection.NewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kPrinterAttributes)), nullptr, kPrinterAttributes);
  const Reply reply = connection.Send(std::move(request), deadline);
  // No queues at all is an answer of its own status, not a failure.
  if (reply.outcome.kind == OutcomeKind::NotFound && reply.answer) return Outcome::Of(OutcomeKind::Answered);
  if (!reply.Ok()) return reply.outcome;

  PrinterAttributes current;
  ForEachGroup(
      reply.answer.get(), IPP_TAG_PRINTER, [&](ipp_attribute_t* attribute) { Take(current, attribute); },
      [&] {
        if (current.name) printers.push_back(Listed(current));
        current = PrinterAttributes{};
      });
  return reply.outcome;
}

}  // namespace cupslayer
