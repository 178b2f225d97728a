/*
 * Turns the catalog's image entries into index records. Date and camera come from the entry when
 * it holds them, otherwise from the media reader, and are then stored in the entry for the next
 * run. The snapshot is saved after the loop, once, if something new was stored.
 */
#include "catalog/library_index.h"

#include "app/constants.h"

namespace tidyfold {

LibraryIndexRecords _library_index_worker(ScanCatalog &catalog, const QString &folder, const CancelEvent &cancel_event)
{
    LibraryIndexRecords records;
    bool wrote_meta = false;
    for (const ScanEntry &entry : catalog._iter_file_entries(folder, IMAGE_EXTENSIONS, cancel_event)) {
        if (is_cancelled(cancel_event))
            return {};
        const QString &path = entry.path;
        MediaDateTime date;
        QString camera;
        if (const auto meta = catalog._read_scan_entry_index_meta(path)) {
            date = meta->date;
            camera = meta->camera;
        } else {
            // The date lookup can leave the file's tags in the cache, which lets the camera lookup
            // after it avoid a second read.
            date = catalog.media()._get_file_date(path);
            camera = catalog.media()._get_camera(path);
            if (catalog._write_scan_entry_index_meta(path, date, camera))
                wrote_meta = true;
        }
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        LibraryIndexRecord record;
        record.path = path;
        record.name = slash < 0 ? path : path.mid(slash + 1);
        record.date = date;
        record.date_key = date.date_key();
        // "/photos/a.jpg" gives "/photos"; "/a.jpg" has its slash at 0, where left(0) would lose
        // the root, so "/" is given outright.
        record.folder = slash < 0 ? QString() : (slash == 0 ? QStringLiteral("/") : path.left(slash));
        record.camera = camera;
        records.append(record);
    }
    // The walk also ends quietly at a cancel; what it stored is saved all the same.
    if (wrote_meta)
        catalog._persist_current_scan_snapshot(folder);
    return records;
}

QString library_index_result_line(qsizetype count)
{
    return QStringLiteral("Results: indexed %1 image(s)").arg(count);
}

QString library_index_log_line(qsizetype count)
{
    return QStringLiteral("Indexed %1 photos for timeline metadata.").arg(count);
}

}  // namespace tidyfold
