// The texts of the window's two message boxes: the details of one job and the contact message.
#pragma once

#include <QString>
#include <QStringList>

extern const QString kDetailsTitle;
extern const QString kContactTitle;

// The fields of a job line split at every ";" (the job line's separator), empty fields kept.
QStringList SplitJobLine(const QString& line);

// Seven lines joined by CR LF, each label followed directly by its field as BoundedForShowing bounds it;
// fields beyond the seventh are not used. Needs at least the job line's seven fields.
QString DetailsText(const QStringList& fields);

// The leaving message with the contact addresses the program was built with.
QString ContactMessage();
