/*
 * Checks how a folder's scan entries are turned into a JSON cache document, read back, rejected
 * when unusable, and saved only for the folder the catalog holds. The tests work at two levels:
 * text in memory through scan_index_document and parse_scan_index_document, and files on disk
 * through the snapshot save and load functions. Each test that touches the disk creates its own
 * TempHome before asking for a cache path, since those paths resolve beneath it.
 */
#include "catalog/scan_catalog.h"
#include "catalog/scan_index.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <sys/stat.h>

using namespace tidyfold;
using tidyfold::testing::write_file;

namespace {

const QString ROOT = QStringLiteral("/srv/Photos");

// Returns the permission bits without the file type, or 0 when stat fails, so a missing file
// cannot pass a comparison with 0600 or 0700.
unsigned mode_of(const QString &path)
{
    struct stat sb;
    return ::stat(QFile::encodeName(path).constData(), &sb) == 0 ? (sb.st_mode & 07777) : 0;
}

// A file that cannot be opened gives the same empty result as an empty file, so compare against
// non-empty content.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Date and camera default to null strings, and the last three fields are fixed at 0. Comparisons
// with whole entries therefore also require those three to be 0 after loading.
ScanEntry entry(const QString &path, const QString &ext, std::int64_t size, std::int64_t mtime,
                const QString &date = {}, const QString &camera = {})
{
    return ScanEntry{path, ext, size, mtime, date, camera, 0, 0, 0};
}

}  // namespace

class ScanIndexTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void document_layout_and_round_trip()
    {
        tidyfold::testing::TempHome home;
        ScanEntryMap entries;
        // Mixes non-ASCII letters, quotes and backslashes: the document must hold the letters as
        // raw UTF-8 and escape only the quotes and backslashes.
        const QString odd = ROOT + QStringLiteral("/Été \"quoted\" back\\slash.JPG");
        entries.insert_or_assign(ROOT + "/b.png", entry(ROOT + "/b.png", ".png", 7, 1234567890123456789LL));
        // These times exceed 2^53, so passing them through a double would lose digits:
        // 1700000000000000001 would come back as 1700000000000000000.
        entries.insert_or_assign(odd, entry(odd, ".jpg", 12, 1700000000000000001LL, "2021-07-04T18:30:05", "Acme Z1"));
        entries.insert_or_assign(ROOT + "/A.txt", entry(ROOT + "/A.txt", ".txt", 0, 5, QString(), "Acme"));

        const QByteArray doc = scan_index_document(ROOT, entries, QStringLiteral("2024-01-02T03:04:05"));
        // Rows are inserted as b.png, the odd name, A.txt but must come out as A.txt, b.png, the
        // odd name. Empty date and camera values are left out of a row rather than written as
        // empty strings.
        const QByteArray expected =
            "{\"version\": 2, \"root\": \"/srv/Photos\", \"saved_at\": \"2024-01-02T03:04:05\", \"file_count\": 3, "
            "\"entries\": [{\"path\": \"/srv/Photos/A.txt\", \"ext\": \".txt\", \"size\": 0, \"mtime_ns\": 5, "
            "\"camera\": \"Acme\"}, "
            "{\"path\": \"/srv/Photos/b.png\", \"ext\": \".png\", \"size\": 7, \"mtime_ns\": 1234567890123456789}, "
            "{\"path\": \"/srv/Photos/\xC3\x89t\xC3\xA9 \\\"quoted\\\" back\\\\slash.JPG\", \"ext\": \".jpg\", "
            "\"size\": 12, \"mtime_ns\": 1700000000000000001, \"date_iso\": \"2021-07-04T18:30:05\", "
            "\"camera\": \"Acme Z1\"}]}";
        QCOMPARE(doc, expected);

        bool ok = false;
        QCOMPARE(parse_scan_index_document(doc, ROOT, &ok), entries);
        QVERIFY(ok);

        _save_scan_index_snapshot(ROOT, entries);
        const QString path = _scan_index_cache_path(ROOT);
        // The file name takes the first 16 hex digits of the SHA-1 of the lower-cased root, which
        // is why /srv/Photos and /SRV/photos map to one file.
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash("/srv/photos", QCryptographicHash::Sha1).toHex().left(16));
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("scan_index_v2_") + digest + QStringLiteral(".json"));
        QCOMPARE(QFileInfo(path).absolutePath(), home.filePath(QStringLiteral("cache/tidyfold_scan_index")));
        QCOMPARE(mode_of(path), 0600u);
        QCOMPARE(mode_of(QFileInfo(path).absolutePath()), 0700u);
        // A leftover temporary file would mean the save did not finish its replacement step.
        QVERIFY(!QFile::exists(path + ".tmp"));
        QCOMPARE(_load_scan_index_snapshot(ROOT), entries);

        // Another spelling of the folder shares the file but not its rows.
        QCOMPARE(_scan_index_cache_path(QStringLiteral("/SRV/photos")), path);
        QVERIFY(_load_scan_index_snapshot(QStringLiteral("/SRV/photos")).empty());
    }

    // Supplies the rows for unusable_documents, which Qt Test pairs by the _data suffix. Every
    // document but "entries object" carries the same valid entry, so the "usable" control shows
    // that a rejection comes from the wrapper and not from the entry.
    void unusable_documents_data()
    {
        QTest::addColumn<QByteArray>("text");
        const QByteArray rows = "\"entries\": [{\"path\": \"/srv/Photos/a.jpg\", \"ext\": \".jpg\", \"size\": 1, \"mtime_ns\": 2}]";
        QTest::newRow("usable") << ("{\"version\": 2, \"root\": \"/srv/Photos\", " + rows + "}");
        QTest::newRow("version 1") << ("{\"version\": 1, \"root\": \"/srv/Photos\", " + rows + "}");
        QTest::newRow("version 3") << ("{\"version\": 3, \"root\": \"/srv/Photos\", " + rows + "}");
        QTest::newRow("version text") << ("{\"version\": \"two\", \"root\": \"/srv/Photos\", " + rows + "}");
        QTest::newRow("no version") << ("{\"root\": \"/srv/Photos\", " + rows + "}");
        QTest::newRow("other case root") << ("{\"version\": 2, \"root\": \"/srv/photos\", " + rows + "}");
        QTest::newRow("other root") << ("{\"version\": 2, \"root\": \"/srv/Other\", " + rows + "}");
        QTest::newRow("entries object") << QByteArray("{\"version\": 2, \"root\": \"/srv/Photos\", \"entries\": {}}");
        QTest::newRow("array document") << ("[{\"version\": 2, \"root\": \"/srv/Photos\", " + rows + "}]");
        QTest::newRow("byte-order mark") << ("\xEF\xBB\xBF{\"version\": 2, \"root\": \"/srv/Photos\", " + rows + "}");
        // The closing brace of the document is left off here.
        QTest::newRow("not json") << ("{\"version\": 2, \"root\": \"/srv/Photos\", " + rows);
        QTest::newRow("bad utf-8") << ("{\"version\": 2, \"root\": \"/srv/Photos\xFF\", " + rows + "}");
    }

    void unusable_documents()
    {
        QFETCH(QByteArray, text);
        tidyfold::testing::TempHome home;
        QVERIFY(write_file(_scan_index_cache_path(ROOT), text));
        // The row name decides the expectation: renaming "usable" would make the test expect 0
        // entries from a good document.
        const bool usable = QByteArray(QTest::currentDataTag()) == "usable";
        QCOMPARE(_load_scan_index_snapshot(ROOT).size(), std::size_t(usable ? 1 : 0));
    }

    void rows_are_checked_one_by_one()
    {
        // Keys are deliberately out of order, with the entries ahead of the version and root that
        // validate them, and 2.0 must count as version 2. An unusable row is dropped without
        // failing the document, which leaves three paths: no-size, float and dup.
        const QByteArray text =
            "{\"entries\": [1, \"x\", [], {\"path\": \"\"}, {\"ext\": \".jpg\"}, {\"path\": 5},"
            " {\"path\": \"/a/bad-size\", \"size\": \"abc\"}, {\"path\": \"/a/null-size\", \"size\": null},"
            " {\"path\": \"/a/no-size\", \"ext\": \".JPG\", \"mtime_ns\": \"12\", \"extra\": {\"deep\": [1, {}]}},"
            " {\"path\": \"/a/float\", \"size\": 12.9, \"mtime_ns\": true, \"ext\": 7, \"date_iso\": \"\"},"
            " {\"path\": \"/a/dup\", \"size\": 1}, {\"path\": \"/a/dup\", \"size\": 2, \"camera\": \"Acme\"}],"
            " \"version\": 2.0, \"root\": \"/a\", \"file_count\": \"ignored\"}";
        bool ok = false;
        const ScanEntryMap rows = parse_scan_index_document(text, QStringLiteral("/a"), &ok);
        QVERIFY(ok);
        QCOMPARE(rows.size(), std::size_t(3));
        // A missing size becomes 0, the text "12" is read as the number 12, and .JPG is
        // lower-cased. The unknown nested "extra" value is skipped.
        QCOMPARE(rows.at("/a/no-size"), entry("/a/no-size", ".jpg", 0, 12));
        const ScanEntry f = rows.at("/a/float");
        // Fractions are cut, not rounded, so 12.9 gives 12, and true counts as 1.
        QCOMPARE(f.size, std::int64_t(12));
        QCOMPARE(f.mtime_ns, std::int64_t(1));
        QVERIFY(!f.ext.isEmpty() && !f.ext.startsWith(QLatin1Char('.')));  // matches no extension
        QVERIFY(f.date_iso.isEmpty());
        // The later duplicate replaces the whole row: size is 2, not 1, and its absent extension
        // and time fall back to empty and 0.
        QCOMPARE(rows.at("/a/dup"), entry("/a/dup", "", 2, 0, {}, "Acme"));
    }

    void failed_replace_keeps_the_old_state()
    {
        tidyfold::testing::TempHome home;
        const QString path = _scan_index_cache_path(ROOT);
        // Something that cannot be replaced by a rename stands where the file goes.
        QVERIFY(write_file(path + QStringLiteral("/blocker"), "x"));
        ScanEntryMap entries;
        entries.insert_or_assign(ROOT + "/a.jpg", entry(ROOT + "/a.jpg", ".jpg", 1, 2));
        _save_scan_index_snapshot(ROOT, entries);
        // The failed save must remove its temporary file as well as leave the directory and its
        // content alone.
        QVERIFY(!QFile::exists(path + QStringLiteral(".tmp")));
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(read_all(path + QStringLiteral("/blocker")), QByteArray("x"));
    }

    void persist_only_the_stored_catalog()
    {
        tidyfold::testing::TempHome home;
        const QString root = home.filePath(QStringLiteral("lib"));
        QVERIFY(write_file(root + QStringLiteral("/a.jpg"), "a"));
        ScanCatalog catalog;
        // Nothing has been scanned yet, so there is no catalog to write and no file may appear.
        catalog._persist_current_scan_snapshot(root);
        QVERIFY(!QFile::exists(_scan_index_cache_path(_absolute_folder_form(root))));
        QVERIFY(catalog._ensure_scan_catalog(root));
        const QString path = _scan_index_cache_path(_absolute_folder_form(root));
        // Removal succeeds only if the scan itself saved a snapshot. Deleting it also lets the
        // next steps show which call writes the file again.
        QVERIFY(QFile::remove(path));
        catalog._persist_current_scan_snapshot(home.filePath(QStringLiteral("other")));
        QVERIFY(!QFile::exists(path));
        // Without an argument the call uses the stored catalog's own root, so the file returns
        // with the single entry for a.jpg.
        catalog._persist_current_scan_snapshot();
        QCOMPARE(_load_scan_index_snapshot(_absolute_folder_form(root)).size(), std::size_t(1));
    }
};

TIDYFOLD_TEST_CLASS(ScanIndexTest);
#include "test_scan_index.moc"
