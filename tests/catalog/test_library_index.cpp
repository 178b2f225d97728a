/*
 * Runs the library index over small generated libraries and checks its records, the number of EXIF
 * reads and the use of the saved snapshot. The main test indexes a library once, then again with a
 * new catalog that knows only what the snapshot holds, and expects the same dates and cameras
 * without opening an image. The other test covers runs that must give no records.
 */
#include "catalog/library_index.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace tidyfold;
using tidyfold::testing::ExifFields;

class LibraryIndexTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void index_reads_each_image_once()
    {
        tidyfold::testing::TempHome home;
        const QString root = home.filePath(QStringLiteral("lib"));
        ExifFields exif;
        exif.make = "Acme";
        exif.model = "Z1";
        exif.date_time_original = "2019:03:04 05:06:07";
        QVERIFY(tidyfold::testing::write_image(root + QStringLiteral("/b/photo.jpg"), 16, 16, exif));
        QVERIFY(tidyfold::testing::write_image(root + QStringLiteral("/A.png"), 16, 16));
        QVERIFY(tidyfold::testing::write_file(root + QStringLiteral("/clip.mp4"), "not indexed"));
        QVERIFY(tidyfold::testing::write_file(root + QStringLiteral("/notes.txt"), "not indexed"));

        LibraryIndexRecords first;
        {
            // The scope ends this catalog before the second run, so its in-memory caches cannot
            // answer for the snapshot.
            ScanCatalog catalog;
            first = _library_index_worker(catalog, root, {});
            // Two images, two reads: the date and the camera of a file come from the same read,
            // and the .mp4 and .txt files cost none.
            QCOMPARE(catalog.media().exif_reads(), std::int64_t(2));
        }
        QCOMPARE(first.size(), 2);
        QCOMPARE(first.at(0).path, root + "/A.png");
        QCOMPARE(first.at(0).camera, UNKNOWN_CAMERA);
        const LibraryIndexRecord &photo = first.at(1);
        QCOMPARE(photo.name, QStringLiteral("photo.jpg"));
        QCOMPARE(photo.folder, root + "/b");
        QCOMPARE(photo.camera, QStringLiteral("Acme Z1"));
        QCOMPARE(photo.date.iso_seconds(), QStringLiteral("2019-03-04T05:06:07"));
        QCOMPARE(photo.date_key, QStringLiteral("2019-03"));

        // A later run (after a restart) takes everything from the snapshot:
        // no image is opened and the snapshot is not written again.
        const QString snapshot = _scan_index_cache_path(_absolute_folder_form(root));
        const QDateTime saved = QFileInfo(snapshot).lastModified();
        ScanCatalog catalog;
        QVERIFY(catalog._ensure_scan_catalog(root));
        // Removed after the catalog has loaded it, so that a further save by the worker would make
        // the file appear again.
        QFile::remove(snapshot);
        const LibraryIndexRecords second = _library_index_worker(catalog, root, {});
        QCOMPARE(catalog.media().exif_reads(), std::int64_t(0));
        QVERIFY(!QFile::exists(snapshot));
        // A missing file has no valid time, so this proves that the snapshot existed before the
        // removal and that its absence above means something.
        QVERIFY(saved.isValid());
        QCOMPARE(second.size(), 2);
        QCOMPARE(second.at(1).date.iso_seconds(), photo.date.iso_seconds());
        QCOMPARE(second.at(1).camera, photo.camera);
        QCOMPARE(second.at(0).date_key, first.at(0).date_key);
    }

    void cancelled_or_empty_runs()
    {
        tidyfold::testing::TempHome home;
        const QString root = home.filePath(QStringLiteral("lib"));
        QVERIFY(tidyfold::testing::write_image(root + QStringLiteral("/a.jpg"), 16, 16));
        ScanCatalog catalog;
        CancelEvent cancel = make_cancel_event();
        cancel->set();
        QVERIFY(_library_index_worker(catalog, root, cancel).isEmpty());
        // A run cancelled before it starts must not save a snapshot either, or a later run could
        // take an unfinished catalog for a whole one.
        QVERIFY(!QFile::exists(_scan_index_cache_path(_absolute_folder_form(root))));
        QVERIFY(_library_index_worker(catalog, home.filePath(QStringLiteral("missing")), {}).isEmpty());
    }
};

TIDYFOLD_TEST_CLASS(LibraryIndexTest);
#include "test_library_index.moc"
