#pragma once
// The library index: every image of the library with its capture date, month
// key, folder and camera. Dates and cameras are stored in the catalog entries
// and saved with the scan index snapshot, so unchanged images are read once.
#include "catalog/media_datetime.h"
#include "catalog/scan_catalog.h"
#include "ops/cancel_event.h"

#include <QList>
#include <QMetaType>
#include <QString>

namespace tidyfold {

struct LibraryIndexRecord {
    QString path;
    QString name;
    MediaDateTime date;
    QString date_key;  // "YYYY-MM"
    QString folder;
    QString camera;
};

using LibraryIndexRecords = QList<LibraryIndexRecord>;

// The index run's work: the images of folder in ascending lower-cased path
// order. A cancelled run gives an empty list and saves nothing; a run that
// stored new dates or cameras saves the snapshot once at its end.
LibraryIndexRecords _library_index_worker(ScanCatalog &catalog, const QString &folder, const CancelEvent &cancel_event);

// "Results: indexed N image(s)" and "Indexed N photos for timeline metadata."
QString library_index_result_line(qsizetype count);
QString library_index_log_line(qsizetype count);

}  // namespace tidyfold

Q_DECLARE_METATYPE(tidyfold::LibraryIndexRecord)
Q_DECLARE_METATYPE(tidyfold::LibraryIndexRecords)
