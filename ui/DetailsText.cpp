// The texts of the details box and of the contact message.
#include "DetailsText.h"

#include "ContactAddresses.h"
#include "JobLine.h"
#include "RowText.h"

#include <array>

const QString kDetailsTitle = QStringLiteral("Print Job details");
const QString kContactTitle = QStringLiteral("Queries?");

namespace {

const QString kLineBreak = QStringLiteral("\r\n");

// In the order of the job line's fields, because DetailsText pairs label and field by index. No
// label ends in a space, so a first field of "12" shows as "Job ID:12".
const std::array<QString, kJobLineFieldCount> kDetailsLabels = {
    QStringLiteral("Job ID:"),
    QStringLiteral("Printername:"),
    QStringLiteral("Printed by:"),
    QStringLiteral("Printed on machine:"),
    QStringLiteral("Document:"),
    QStringLiteral("Number of pages:"),
    QStringLiteral("Time/Date Printed:"),
};

}  // namespace

QStringList SplitJobLine(const QString& line) {
  // Keeping empty parts holds later fields at their index: "7;;Ann" gives "7", "" and "Ann", so
  // "Ann" still lands at index 2, "Printed by:".
  return line.split(QChar(static_cast<char16_t>(kJobLineSeparator)), Qt::KeepEmptyParts);
}

QString DetailsText(const QStringList& fields) {
  QStringList lines;
  for (std::size_t i = 0; i < kDetailsLabels.size(); ++i) {
    lines << kDetailsLabels[i] + WithBidiControlsAsSymbols(BoundedForShowing(fields.value(static_cast<qsizetype>(i))));
  }
  return lines.join(kLineBreak);
}

QString ContactMessage() {
  return QStringList{
      QStringLiteral("If you have any more queries, please contact me by:"),
      QString(),
      QStringLiteral("E-Mail: ") + QStringLiteral(PQV_CONTACT_EMAIL),
      QStringLiteral("Website: ") + QStringLiteral(PQV_CONTACT_WEBSITE),
  }
      .join(kLineBreak);
}
