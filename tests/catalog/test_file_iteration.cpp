/*
 * Checks how files of a folder are listed from a scan catalog that is built once and then reused.
 * The first item asked for triggers the build; later walks, counts and size lookups answer from
 * the stored entries. Walks still look at the disk before handing a path out, whereas counts do
 * not, so the two can differ after a file is deleted. The messages gathered in m_log show whether
 * another build took place.
 */
#include "catalog/scan_catalog.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace tidyfold;
using tidyfold::testing::write_file;

namespace {

// Running the loop to its end forces the lazy sequence to do its work, including the build if none
// has been done.
QStringList walk(ScanCatalog &catalog, const QString &root, const QStringList &exts, const CancelEvent &cancel = {})
{
    QStringList out;
    for (const QString &p : catalog._iter_files(root, exts, cancel))
        out.append(p);
    return out;
}

}  // namespace

class FileIterationTest : public QObject {
    Q_OBJECT
    tidyfold::testing::TempHome *m_home = nullptr;
    QString m_root;
    QStringList m_log;

private Q_SLOTS:
    void init()
    {
        m_home = new tidyfold::testing::TempHome;
        m_root = m_home->filePath(QStringLiteral("lib"));
        // Upper and lower case are mixed on purpose to test sorting and extension matching. Each
        // file holds five bytes, which the size checks further down rely on.
        for (const char *name : {"b.png", "A.jpg", "c/d.JPG", "c/e.png", "notes.txt", "Z.mp4"})
            QVERIFY(write_file(m_root + QLatin1Char('/') + QLatin1String(name), "12345"));
        m_log.clear();
    }
    void cleanup() { delete m_home; }

    void order_across_extensions()
    {
        ScanCatalog catalog;
        // Sorting ignores case and follows the path, not the order of the extensions. A plain byte
        // order would put Z.mp4 ahead of b.png in the full list below.
        const QStringList expected{m_root + "/A.jpg", m_root + "/b.png", m_root + "/c/d.JPG", m_root + "/c/e.png"};
        QCOMPARE(walk(catalog, m_root, {".png", ".jpg"}), expected);
        // Naming an extension in two spellings does not hand out its files twice.
        QCOMPARE(walk(catalog, m_root, {".JPG", ".png", ".jpg"}), expected);
        // An extension without its dot matches nothing.
        QCOMPARE(walk(catalog, m_root, {"jpg"}), QStringList());
        QCOMPARE(catalog._scan_entry_count(m_root, QStringList{".jpg", ".JPG", ".png"}), std::int64_t(4));
        QCOMPARE(catalog._scan_entry_count(m_root), std::int64_t(6));
        // An empty list selects no files, while leaving the list out, as in the line above, counts
        // all six.
        QCOMPARE(catalog._scan_entry_count(m_root, QStringList{}), std::int64_t(0));

        QStringList all;
        for (const ScanEntry &e : catalog._iter_all_file_entries(m_root))
            all.append(e.path);
        QCOMPARE(all, QStringList({m_root + "/A.jpg", m_root + "/b.png", m_root + "/c/d.JPG", m_root + "/c/e.png",
                                   m_root + "/notes.txt", m_root + "/Z.mp4"}));
    }

    void lazy_and_checked_at_hand_out()
    {
        ScanCatalog catalog([this](const QString &text, const QString &) { m_log.append(text); });
        ScanEntrySequence seq = catalog._iter_file_entries(m_root, QStringList{".jpg", ".png"});
        QVERIFY(m_log.isEmpty());  // nothing happens before the first item
        const auto first = seq.next();
        QCOMPARE(first->path, m_root + "/A.jpg");
        // The build logs two messages. The number serves as the mark for "built once" at the end
        // of this test.
        QCOMPARE(m_log.size(), 2);
        // A file gone since the build is counted but not handed out.
        QVERIFY(QFile::remove(m_root + QStringLiteral("/b.png")));
        QCOMPARE(seq.next()->path, m_root + "/c/d.JPG");
        // The count still includes the deleted b.png next to c/e.png, while the walk below checks
        // the disk and gives one path.
        QCOMPARE(catalog._scan_entry_count(m_root, QStringList{".png"}), std::int64_t(2));
        QCOMPARE(walk(catalog, m_root, {".png"}), QStringList({m_root + "/c/e.png"}));
        // ...and handed out again once it is back.
        QVERIFY(write_file(m_root + QStringLiteral("/b.png"), "1"));
        // The new file has one byte instead of five and is handed out all the same, since the
        // catalog still holds its path.
        QCOMPARE(walk(catalog, m_root, {".png"}), QStringList({m_root + "/b.png", m_root + "/c/e.png"}));
        QCOMPARE(m_log.size(), 2);  // all of it from the one catalog
    }

    void entries_are_copies_from_the_catalog()
    {
        ScanCatalog catalog;
        ScanEntrySequence seq = catalog._iter_file_entries(m_root, QStringList{".jpg"});
        const ScanEntry a = *seq.next();
        QCOMPARE(a.size, std::int64_t(5));
        QVERIFY(catalog._write_scan_entry_index_meta(a.path, *MediaDateTime::from_fields(2020, 1, 2), "Acme"));
        // The entry taken earlier keeps its empty camera. The change is seen by asking the catalog
        // again, as the next line does.
        QVERIFY(a.camera.isEmpty());
        QCOMPARE(catalog._iter_file_entries(m_root, QStringList{".jpg"}).next()->camera, QStringLiteral("Acme"));
        // Sizes come from the catalog while it holds the path, else from the disk.
        QVERIFY(write_file(a.path, "longer content"));
        // The file now has 14 bytes on disk, but the catalog still answers with the 5 from its
        // build.
        QCOMPARE(catalog._scan_entry_size(a.path), std::int64_t(5));
        // The same file spelled with "/./" is not a path the catalog holds, so the size is read
        // from disk. A path found in neither place gives 0.
        QCOMPARE(catalog._scan_entry_size(m_root + "/./A.jpg"), std::int64_t(14));
        QCOMPARE(catalog._scan_entry_size(m_root + "/missing.jpg"), std::int64_t(0));
    }

    void cancel_and_bad_roots()
    {
        ScanCatalog catalog([this](const QString &text, const QString &) { m_log.append(text); });
        CancelEvent cancel = make_cancel_event();
        // The event is set before the walk begins, so even the build is stopped and no root is
        // stored.
        cancel->set();
        QCOMPARE(walk(catalog, m_root, {".jpg"}, cancel), QStringList());
        QCOMPARE(catalog.stored_root(), QString());  // the build that had to run was cancelled
        QVERIFY(catalog._ensure_scan_catalog(m_root));
        QCOMPARE(walk(catalog, m_root, {".jpg"}, cancel), QStringList());  // a ready catalog, left unwalked
        // Counting from a ready catalog goes ahead despite the cancelled event: A.jpg and c/d.JPG
        // make 2.
        QCOMPARE(catalog._scan_entry_count(m_root, QStringList{".jpg"}, cancel), std::int64_t(2));

        // The builds above have logged messages. Clearing them lets the last check show that a
        // file as root, or an empty root, starts no scan.
        m_log.clear();
        QCOMPARE(walk(catalog, m_root + QStringLiteral("/notes.txt"), {".txt"}), QStringList());
        QCOMPARE(walk(catalog, QString(), {".jpg"}), QStringList());
        QCOMPARE(catalog._scan_entry_count(m_root + QStringLiteral("/notes.txt")), std::int64_t(0));
        QVERIFY(m_log.isEmpty());
    }
};

TIDYFOLD_TEST_CLASS(FileIterationTest);
#include "test_file_iteration.moc"
