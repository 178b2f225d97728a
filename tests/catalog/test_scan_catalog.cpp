/*
 * Checks the scan catalog: which files a walk takes in, how they are grouped and ordered, and how
 * the saved snapshot carries dates and cameras from one run to the next. Most tests build a small
 * library under a temporary home, ask a ScanCatalog for it and judge by the returned map, the
 * stored entries, the counts in the last log line and the snapshot file. A restart is played by a
 * second ScanCatalog, which can know only what the snapshot holds. The last tests cover the
 * bounded caches and the key that identifies a file's state.
 */
#include "catalog/scan_catalog.h"
#include "catalog/scan_index.h"
#include "platform/file_status.h"
#include "support/bind_mount.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tidyfold;
using tidyfold::testing::write_file;

namespace {

// Collects the catalog's log lines.
struct LogLines {
    QStringList lines;
    // The returned function points back to this object, so a LogLines has to outlive the catalog
    // that uses it; the tests declare it first. A wrong colour fails the test and leaves only the
    // function, without adding the line.
    ScanCatalog::LogFn fn()
    {
        return [this](const QString &text, const QString &color) {
            QCOMPARE(color, QStringLiteral("#5D4037"));
            lines.append(text);
        };
    }
};

// Joins the lists of all extensions and sorts them by plain character code, so the grouping of the
// map does not matter. Capitals come before small letters here, unlike in the catalog's own order,
// and the expected lists are written accordingly.
QStringList sorted_paths(const ScanByExtMap &by_ext)
{
    QStringList all;
    for (const QStringList &l : by_ext)
        all += l;
    all.sort();
    return all;
}

}  // namespace

class ScanCatalogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void walk_catalogues_regular_files_only()
    {
        tidyfold::testing::TempHome home;
        const QString root = home.filePath(QStringLiteral("lib"));
        // "Recycled" is a plain file here and stays in the catalog: the bin names count for
        // folders only. "Recycled Photos" merely starts like one and is kept too, while the files
        // in the three real bin folders must not appear.
        for (const char *name : {"photo.JPG", "archive.tar.gz", ".nomedia", "README", "x.", "Recycled",
                                 "b/z.png", "b/A.png", "Recycled Photos/kept.jpg", "$RECYCLE.BIN/gone.jpg",
                                 "RECYCLER/gone.jpg", ".Trash-1000/files/gone.jpg", "outside/target.jpg"})
            QVERIFY(write_file(root + QLatin1Char('/') + QLatin1String(name), "1234"));
        // Neither link is followed or listed. The target is catalogued once, under its real path
        // in "outside".
        QVERIFY(QFile::link(root + QStringLiteral("/outside/target.jpg"), root + QStringLiteral("/file-link.jpg")));
        QVERIFY(QFile::link(root + QStringLiteral("/outside"), root + QStringLiteral("/folder-link")));

        LogLines log;
        ScanCatalog catalog(log.fn());
        const ScanByExtPtr by_ext = catalog._ensure_scan_catalog(root);
        QVERIFY(by_ext);
        const QStringList expected{root + "/.nomedia",   root + "/README",       root + "/Recycled",
                                   root + "/Recycled Photos/kept.jpg", root + "/archive.tar.gz",
                                   root + "/b/A.png",    root + "/b/z.png",      root + "/outside/target.jpg",
                                   root + "/photo.JPG",  root + "/x."};
        QCOMPARE(sorted_paths(*by_ext), expected);
        // The key is the lower-cased text from the last dot: photo.JPG falls under ".jpg" and
        // archive.tar.gz under ".gz". A dot at the start alone makes no extension, so .nomedia is
        // filed with README, while "x." has the extension ".".
        QCOMPARE(by_ext->value(QString()), QStringList({root + "/.nomedia", root + "/README", root + "/Recycled"}));
        // Within an extension the files go by lower-cased path: outside, photo, recycled photos.
        // By plain character code the capital R would come first.
        QCOMPARE(by_ext->value(".jpg"), QStringList({root + "/outside/target.jpg", root + "/photo.JPG",
                                                     root + "/Recycled Photos/kept.jpg"}));
        QCOMPARE(by_ext->value(".png"), QStringList({root + "/b/A.png", root + "/b/z.png"}));
        QCOMPARE(by_ext->value(".gz"), QStringList({root + "/archive.tar.gz"}));
        QCOMPARE(by_ext->value("."), QStringList({root + "/x."}));
        const auto entry = catalog.stored_entry(root + "/photo.JPG");
        QVERIFY(entry);
        QCOMPARE(entry->ext, QStringLiteral(".jpg"));
        QCOMPARE(entry->size, std::int64_t(4));
        const auto status = platform::file_status(root + "/photo.JPG");
        QCOMPARE(entry->mtime_ns, status->mtime_ns);
        // The rest of the walk's status makes the same digest-cache key as
        // asking the file itself.
        QCOMPARE(_signature_key(entry->path, entry->size, entry->mtime_ns, entry->device, entry->inode, entry->ctime_ns),
                 _path_signature_key(entry->path));
        // There was no snapshot before this build, so all ten files count as added.
        QCOMPARE(log.lines, QStringList({"Refreshing shared media catalog...",
                                         "Catalog ready: 10 files (added 10, modified 0, removed 0, reused-meta 0)."}));

        // The same folder spelled another way is the same root: no second walk.
        QVERIFY(catalog._ensure_scan_catalog(root + QStringLiteral("/b/../")) == by_ext);
        QCOMPARE(log.lines.size(), 2);
    }

    // A folder reached again under another name (a bind mount) is walked once:
    // a copy of a folder beside it adds nothing, a parent mounted below itself
    // ends the walk instead of repeating it.
    void folder_reached_twice_is_walked_once_data()
    {
        QTest::addColumn<QString>("source");  // below the library, "" for the library itself
        QTest::addColumn<QString>("mount_at");
        QTest::addColumn<QStringList>("expected");
        // A folder belongs to the name that comes first in order. Mounted as "b", folder "a" keeps
        // its files under "a"; mounted as "0", the folder "a/deep" is listed under "0" and no
        // longer under "a".
        QTest::newRow("folder beside its twin") << "a" << "b" << QStringList{"a/in.jpg", "top.jpg"};
        QTest::newRow("library below itself") << "" << "a/loop" << QStringList{"a/in.jpg", "top.jpg"};
        QTest::newRow("deep folder higher up") << "a/deep" << "0" << QStringList{"0/deep.jpg", "a/in.jpg", "top.jpg"};
    }

    void folder_reached_twice_is_walked_once()
    {
        QFETCH(QString, source);
        QFETCH(QString, mount_at);
        QFETCH(QStringList, expected);
        tidyfold::testing::TempHome home;
        const QString root = home.filePath(QStringLiteral("lib"));
        for (const char *name : {"top.jpg", "a/in.jpg"})
            QVERIFY(write_file(root + QLatin1Char('/') + QLatin1String(name), "1234"));
        // Only the row with the deep folder has this file, so the expected lists of the other rows
        // stay as short as they are.
        if (source == QLatin1String("a/deep"))
            QVERIFY(write_file(root + QStringLiteral("/a/deep/deep.jpg"), "5678"));
        QVERIFY(QDir().mkpath(root + QLatin1Char('/') + mount_at));
        // Declared after the temporary home and therefore destroyed before it, so the mount object
        // is gone by the time the home is.
        const tidyfold::testing::BindMount mount(source.isEmpty() ? root : root + QLatin1Char('/') + source,
                                                 root + QLatin1Char('/') + mount_at);
        // Mounting needs rights that an ordinary run may not have; the test is then skipped with
        // the reason and does not fail.
        if (!mount.mounted())
            QSKIP(qPrintable(mount.why_not()));
        ScanCatalog catalog;
        const ScanByExtPtr by_ext = catalog._ensure_scan_catalog(root);
        QVERIFY(by_ext);
        QStringList want;
        for (const QString &name : expected)
            want << root + QLatin1Char('/') + name;
        QCOMPARE(sorted_paths(*by_ext), want);
    }

    // Names that are not valid UTF-8 cannot be catalogued; they are named,
    // escaped, so that a run can say what it left alone.
    void undecodable_names_are_named()
    {
        tidyfold::testing::TempHome home;
        const QString root = home.filePath(QStringLiteral("lib"));
        QVERIFY(write_file(root + QStringLiteral("/ok.jpg"), "1"));
        const QByteArray native = QFile::encodeName(root);
        // Uses the system calls on raw bytes, because the bytes FE and FF never occur in UTF-8 and
        // a QString path could not carry them to the file system unchanged.
        QCOMPARE(::mkdir((native + "/b\xFE").constData(), 0700), 0);
        for (const QByteArray &name : {QByteArray("/a\xFF.jpg"), QByteArray("/b\xFE/in.jpg")}) {
            const int fd = ::open((native + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        ScanCatalog catalog;
        const ScanByExtPtr by_ext = catalog._ensure_scan_catalog(root);
        QCOMPARE(sorted_paths(*by_ext), QStringList{root + "/ok.jpg"});
        QStringList names = catalog._undecodable_names(root);
        names.sort();
        // The folder with the bad name is reported itself, but not the file inside it, since the
        // walk does not enter it. The list was sorted above so that the order of the report does
        // not matter.
        QCOMPARE(names, (QStringList{root + "/a\\xFF.jpg", root + "/b\\xFE"}));
        catalog._invalidate_scan_caches();
        // The names belong to the catalog of one walk, so dropping the catalog drops them as well.
        QCOMPARE(catalog._undecodable_names(root), QStringList());
    }

    void escaped_names_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QByteArray("IMG_1.jpg") << "IMG_1.jpg";
        // Only the bytes that do not form a character are escaped: C3 A9 is a valid é and stays,
        // the FF behind it becomes \xFF with two capital hex digits.
        QTest::newRow("valid accents kept") << QByteArray("caf\xC3\xA9\xFF.jpg") << QString::fromUtf8("café\\xFF.jpg");
        QTest::newRow("latin-1 byte") << QByteArray("f\xE9te.png") << "f\\xE9te.png";
        // A lax decoder would read C0 AF as a slash and so change the path. As an over-long form
        // it is not valid UTF-8, and both bytes are escaped one by one.
        QTest::newRow("over-long slash") << QByteArray("a\xC0\xAF.jpg") << "a\\xC0\\xAF.jpg";
        QTest::newRow("control character") << QByteArray("a\x01.jpg") << "a\\x01.jpg";
        // E2 82 opens a character of three bytes whose last byte is missing, so the check must not
        // read past the end of the name.
        QTest::newRow("cut sequence at the end") << QByteArray("a\xE2\x82") << "a\\xE2\\x82";
        // These three bytes have the right shape but would give U+D800, half of a surrogate pair,
        // which UTF-8 does not allow.
        QTest::newRow("surrogate") << QByteArray("a\xED\xA0\x80.jpg") << "a\\xED\\xA0\\x80.jpg";
        QTest::newRow("past U+10FFFF") << QByteArray("a\xF4\x90\x80\x80") << "a\\xF4\\x90\\x80\\x80";
        QTest::newRow("four-byte character kept") << QByteArray("a\xF0\x9F\x93\xB7.jpg") << QString::fromUtf8("a\xF0\x9F\x93\xB7.jpg");
    }
    void escaped_names()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(_escaped_file_name(bytes), text);
    }

    // The check works on the text of the path; none of these folders exists. Each part of the path
    // is compared whole, without regard to case or to blanks around it.
    void recycle_bin_paths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inside");
        QTest::newRow("windows bin any case") << "/mnt/c/$Recycle.Bin/S-1-5" << true;
        QTest::newRow("recycler") << "/data/RECYCLER" << true;
        QTest::newRow("padded name") << "/data/ recycled /x.jpg" << true;
        // The ".." is resolved first, which leaves /data/photos with no bin in it.
        QTest::newRow("dot segments resolved") << "/data/Recycled/../photos" << false;
        QTest::newRow("longer name") << "/data/Recycled Photos/x.jpg" << false;
        QTest::newRow("mount trash") << "/media/usb/.Trash-1000/files/x.jpg" << true;
        QTest::newRow("dot trash") << "/media/usb/.Trash/x.jpg" << true;
        QTest::newRow("xdg trash") << "/home/u/.local/share/Trash/files/x.jpg" << true;
        // A folder called Trash counts only in its place below .local/share, as in the row above;
        // elsewhere it is an ordinary folder whose files belong in the catalog.
        QTest::newRow("plain trash folder") << "/home/u/Trash/x.jpg" << false;
        QTest::newRow("empty") << "" << false;
    }

    void recycle_bin_paths()
    {
        QFETCH(QString, path);
        QFETCH(bool, inside);
        QCOMPARE(_is_recycle_bin_path(path), inside);
    }

    void empty_and_recycle_roots()
    {
        tidyfold::testing::TempHome home;
        const QString empty = home.filePath(QStringLiteral("empty"));
        QVERIFY(QDir().mkpath(empty));
        LogLines log;
        ScanCatalog catalog(log.fn());
        // An empty folder gives a valid, empty map. That differs from a cancelled build or a
        // missing folder, which give no map at all.
        QVERIFY(catalog._ensure_scan_catalog(empty)->isEmpty());
        QVERIFY(catalog._ensure_scan_catalog(empty)->isEmpty());
        // A folder without files is never reused: two walks, four lines.
        QCOMPARE(log.lines.size(), 4);
        QCOMPARE(log.lines.at(3), QStringLiteral("Catalog ready: 0 files (added 0, modified 0, removed 0, reused-meta 0)."));

        const QString bin = home.filePath(QStringLiteral("$Recycle.Bin"));
        QVERIFY(write_file(bin + QStringLiteral("/a.jpg"), "x"));
        // The library root is itself a bin, so the file inside it is not counted even though the
        // root was asked for by name.
        const auto build = catalog._build_scan_catalog(bin);
        QVERIFY(build);
        QCOMPARE(build->file_count, std::int64_t(0));
    }

    // A library folder inside a recycle bin, at any depth and under any of
    // the bin names, catalogues nothing and never reads its snapshot; the
    // empty catalog is saved as its snapshot, as for any folder without files.
    void recycle_bin_root_gets_an_empty_snapshot_data()
    {
        QTest::addColumn<QString>("library");  // below the temporary home
        QTest::newRow("windows bin") << "$Recycle.Bin";
        QTest::newRow("windows bin, other case, deeper") << "$RECYCLE.BIN/S-1-5-21/x";
        QTest::newRow("recycled below a folder") << "lib/Recycled/deeper";
        QTest::newRow("recycler, padded, three below") << "lib/ RECYCLER /a/b/c";
        QTest::newRow("desktop trash of a volume") << "lib/.Trash-1000/files";
        QTest::newRow("desktop trash") << "lib/.trash";
        QTest::newRow("user trash") << "u/.local/share/Trash/files/old";
    }
    void recycle_bin_root_gets_an_empty_snapshot()
    {
        QFETCH(QString, library);
        tidyfold::testing::TempHome home;
        const QString root = _absolute_folder_form(home.filePath(library));
        QVERIFY(write_file(root + QStringLiteral("/a.jpg"), "abcd"));
        QVERIFY(write_file(root + QStringLiteral("/sub/b.png"), "ef"));
        // A snapshot with a row of its own: were it read, the row would count as removed.
        const QString snapshot = _scan_index_cache_path(root);
        QVERIFY(!snapshot.isEmpty());
        QVERIFY(write_file(snapshot, "{\"version\": 2, \"root\": \"" + root.toUtf8() + "\", \"file_count\": 1, "
                                     "\"entries\": [{\"path\": \"" + root.toUtf8() +
                                         "/a.jpg\", \"ext\": \".jpg\", \"size\": 4, \"mtime_ns\": 1}]}"));
        LogLines log;
        ScanCatalog catalog(log.fn());
        const ScanByExtPtr by_ext = catalog._ensure_scan_catalog(root);
        QVERIFY(by_ext);
        QVERIFY(by_ext->isEmpty());
        QCOMPARE(log.lines.last(), QStringLiteral("Catalog ready: 0 files (added 0, modified 0, removed 0, reused-meta 0)."));
        QFile file(snapshot);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The time of saving is the one part that cannot be known, so it is matched by its digits
        // alone. Everything around it is escaped, since braces, brackets and dots have a meaning
        // in a pattern, and the pattern must cover the whole text.
        const QRegularExpression form(QRegularExpression::anchoredPattern(
            QRegularExpression::escape(QString::fromUtf8("{\"version\": 2, \"root\": \"" + root.toUtf8() +
                                                         "\", \"saved_at\": \"")) +
            QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d") +
            QRegularExpression::escape(QStringLiteral("\", \"file_count\": 0, \"entries\": []}"))));
        QVERIFY2(form.match(QString::fromUtf8(text)).hasMatch(), text.constData());
        // The build alone, as the request's callers see it, still reads nothing.
        const auto build = catalog._build_scan_catalog(root);
        QVERIFY(build);
        QCOMPARE(build->file_count, std::int64_t(0));
        QCOMPARE(build->counts.removed, std::int64_t(0));
    }

    void snapshot_carries_metadata_of_unchanged_files()
    {
        tidyfold::testing::TempHome home;
        const QString root = home.filePath(QStringLiteral("lib"));
        for (const char *name : {"keep.jpg", "plain.jpg", "change.jpg", "gone.jpg", "renamed.jpg"})
            QVERIFY(write_file(root + QLatin1Char('/') + QLatin1String(name), "abcd"));
        const auto date = *MediaDateTime::from_fields(2021, 7, 4, 18, 30, 5, 250000);
        {
            ScanCatalog first;
            QVERIFY(first._ensure_scan_catalog(root));
            // Three of the five files get a date and a camera. plain.jpg and renamed.jpg go
            // without, to tell an unchanged file from one whose metadata can be reused.
            for (const char *name : {"keep.jpg", "change.jpg", "gone.jpg"})
                QVERIFY(first._write_scan_entry_index_meta(root + QLatin1Char('/') + QLatin1String(name), date, "Acme"));
            // Writing the values an entry already holds reports false, as nothing changed.
            QVERIFY(!first._write_scan_entry_index_meta(root + "/keep.jpg", date, "Acme"));
            // The build saved its snapshot before any date was known, so the rows are saved once
            // more now that they carry the metadata.
            first._persist_current_scan_snapshot(root);
        }
        // Grows from 4 to 6 bytes, so the change is seen from the size even if the modification
        // time were the same.
        QVERIFY(write_file(root + QStringLiteral("/change.jpg"), "abcdef"));
        QVERIFY(QFile::remove(root + QStringLiteral("/gone.jpg")));
        QVERIFY(write_file(root + QStringLiteral("/new.jpg"), "n"));

        LogLines log;
        ScanCatalog second(log.fn());
        QVERIFY(second._ensure_scan_catalog(root));
        // The five files are keep, plain, change, renamed and new. new.jpg is added, change.jpg
        // modified and gone.jpg removed. Of the unchanged files only keep.jpg had metadata, which
        // gives the single reuse.
        QCOMPARE(log.lines.last(), QStringLiteral("Catalog ready: 5 files (added 1, modified 1, removed 1, reused-meta 1)."));
        const auto kept = second._read_scan_entry_index_meta(root + "/keep.jpg");
        QVERIFY(kept);
        QCOMPARE(kept->date.iso_seconds(), QStringLiteral("2021-07-04T18:30:05"));
        QCOMPARE(kept->date.date_key(), QStringLiteral("2021-07"));
        QCOMPARE(kept->camera, QStringLiteral("Acme"));
        // The stored date described the old content, so it must not pass to the changed file.
        QVERIFY(!second._read_scan_entry_index_meta(root + "/change.jpg"));
        QVERIFY(!second._read_scan_entry_index_meta(root + "/plain.jpg"));

        // An invalidation drops the catalog but not the snapshot.
        second._invalidate_scan_caches();
        QCOMPARE(second.stored_root(), QString());
        QVERIFY(!second._read_scan_entry_index_meta(root + "/keep.jpg"));
        QVERIFY(second._ensure_scan_catalog(root));
        // The build before this one had saved the new state, so the same five files now show no
        // difference, and the metadata of keep.jpg has survived a second round.
        QCOMPARE(log.lines.last(), QStringLiteral("Catalog ready: 5 files (added 0, modified 0, removed 0, reused-meta 1)."));
        QVERIFY(second._read_scan_entry_index_meta(root + "/keep.jpg"));
        // An empty camera is stored as the unknown camera.
        QVERIFY(second._write_scan_entry_index_meta(root + "/plain.jpg", date, QString()));
        QCOMPARE(second._read_scan_entry_index_meta(root + "/plain.jpg")->camera, UNKNOWN_CAMERA);
        // Metadata can only be attached to a file the catalog holds; for any other path nothing is
        // stored and the call reports false.
        QVERIFY(!second._write_scan_entry_index_meta(root + "/not-there.jpg", date, "Acme"));
    }

    // A build that finds the snapshot already holding every file as it is
    // leaves it alone; a build after any change writes it again.
    void unchanged_snapshot_is_not_written_again()
    {
        tidyfold::testing::TempHome home;
        const QString root = home.filePath(QStringLiteral("lib"));
        for (const char *name : {"a.jpg", "b/B.jpg"})
            QVERIFY(write_file(root + QLatin1Char('/') + QLatin1String(name), "abcd"));
        {
            ScanCatalog first;
            QVERIFY(first._ensure_scan_catalog(root));
        }
        const QString snapshot = _scan_index_cache_path(_absolute_folder_form(root));
        // The inode tells whether the file was replaced, which comparing the content could miss if
        // two saves wrote the same text.
        const auto saved = platform::file_status(snapshot);
        QVERIFY(saved);
        {
            ScanCatalog second;
            QVERIFY(second._ensure_scan_catalog(root));
        }
        QCOMPARE(platform::file_status(snapshot)->inode, saved->inode);  // a save renames a new file over it
        QVERIFY(write_file(root + QStringLiteral("/a.jpg"), "abcdef"));
        {
            ScanCatalog third;
            QVERIFY(third._ensure_scan_catalog(root));
        }
        // A save puts a new file in place while the old one still exists, so the two cannot share
        // an inode number.
        QVERIFY(platform::file_status(snapshot)->inode != saved->inode);
        QCOMPARE(_load_scan_index_snapshot(_absolute_folder_form(root)).at(root + "/a.jpg").size, std::int64_t(6));
    }

    // Only a snapshot in the form a save writes counts as current: an empty
    // folder without one gets one with no rows, and an older form is brought
    // up to date even when no file changed.
    void snapshot_is_written_unless_whole_data()
    {
        QTest::addColumn<bool>("with_file");
        QTest::addColumn<QByteArray>("text");  // the snapshot found; empty: none
        QTest::addColumn<bool>("written");
        // @ROOT@ and @MTIME@ stand for values that are known only once the test has made its
        // library; the test fills them in before it writes the snapshot.
        const QByteArray head = "{\"version\": 2, \"root\": \"@ROOT@\", ";
        const QByteArray row = "{\"path\": \"@ROOT@/a.jpg\", \"ext\": \".jpg\", \"size\": 4, \"mtime_ns\": @MTIME@}";
        const QByteArray saved = "\"saved_at\": \"2024-01-02T03:04:05\", ";
        QTest::newRow("empty folder, none") << false << QByteArray() << true;
        // This is the whole form: version, root, time of saving, a number of files that agrees
        // with the entries, and the entries. The rows after it each take away or spoil one part.
        QTest::newRow("empty folder, whole") << false << (head + saved + "\"file_count\": 0, \"entries\": []}") << false;
        QTest::newRow("empty folder, no saved_at") << false << (head + "\"file_count\": 0, \"entries\": []}") << true;
        QTest::newRow("empty folder, no file_count") << false << (head + saved + "\"entries\": []}") << true;
        QTest::newRow("one file, whole") << true << (head + saved + "\"file_count\": 1, \"entries\": [" + row + "]}")
                                         << false;
        QTest::newRow("one file, no saved_at") << true << (head + "\"file_count\": 1, \"entries\": [" + row + "]}")
                                               << true;
        QTest::newRow("one file, no file_count") << true << (head + saved + "\"entries\": [" + row + "]}") << true;
        QTest::newRow("one file, count too high") << true
                                                  << (head + saved + "\"file_count\": 2, \"entries\": [" + row + "]}")
                                                  << true;
        QTest::newRow("one file, count as text") << true
                                                 << (head + saved + "\"file_count\": \"1\", \"entries\": [" + row + "]}")
                                                 << true;
        // The count of 2 agrees with the two elements, yet the 7 is no row, so only one file can
        // be read. Comparing the count with the length of the list would not be enough to notice.
        QTest::newRow("one file, a skipped element")
            << true << (head + saved + "\"file_count\": 2, \"entries\": [" + row + ", 7]}") << true;
    }

    void snapshot_is_written_unless_whole()
    {
        QFETCH(bool, with_file);
        QFETCH(QByteArray, text);
        QFETCH(bool, written);
        tidyfold::testing::TempHome home;
        // The absolute form is needed because the root is also written into the snapshot text,
        // where it has to match the root the catalog looks for.
        const QString root = _absolute_folder_form(home.filePath(QStringLiteral("lib")));
        QVERIFY(QDir().mkpath(root));
        if (with_file)
            QVERIFY(write_file(root + QStringLiteral("/a.jpg"), "abcd"));
        const QString snapshot = _scan_index_cache_path(root);
        if (!text.isEmpty()) {
            text.replace("@ROOT@", root.toUtf8());
            // With the real modification time the row describes the file as it is. Otherwise the
            // file would count as modified and be saved for that reason, which would hide the
            // check of the form.
            if (with_file)
                text.replace("@MTIME@", QByteArray::number(platform::file_status(root + "/a.jpg")->mtime_ns));
            QVERIFY(write_file(snapshot, text));
        }
        LogLines log;
        ScanCatalog catalog(log.fn());
        QVERIFY(catalog._ensure_scan_catalog(root));
        // A file counts as added only where no snapshot was laid out. In the rows with a flawed
        // form it is 0, which shows that the old rows were read and used although the snapshot is
        // written again.
        QCOMPARE(log.lines.last(), QStringLiteral("Catalog ready: %1 files (added %2, modified 0, removed 0, reused-meta 0).")
                                       .arg(with_file ? 1 : 0)
                                       .arg(with_file && text.isEmpty() ? 1 : 0));
        QFile file(snapshot);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray now = file.readAll();
        if (!written) {
            // The text must be the same to the byte, including the old time of saving.
            QCOMPARE(now, text);
            return;
        }
        // Whatever the old snapshot lacked or had too much of, the new one holds exactly the row
        // of the one file, or none, with a count to match.
        const QByteArray rows = with_file ? "{\"path\": \"" + root.toUtf8() + "/a.jpg\", \"ext\": \".jpg\", \"size\": 4, "
                                                "\"mtime_ns\": " + QByteArray::number(platform::file_status(root + "/a.jpg")->mtime_ns) + "}"
                                          : QByteArray();
        const QRegularExpression form(QRegularExpression::anchoredPattern(
            QRegularExpression::escape(QString::fromUtf8("{\"version\": 2, \"root\": \"" + root.toUtf8() + "\", \"saved_at\": \"")) +
            QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d") +
            QRegularExpression::escape(QString::fromUtf8("\", \"file_count\": " + QByteArray::number(with_file ? 1 : 0) +
                                                         ", \"entries\": [" + rows + "]}"))));
        QVERIFY2(form.match(QString::fromUtf8(now)).hasMatch(), now.constData());
    }

    // Rows are matched to files by exact path inside runs of equal lower-cased
    // paths, with letters outside ASCII and names that differ only in case:
    // every file finds its own row, and the snapshot counts as current.
    void snapshot_rows_match_names_beyond_ascii_data()
    {
        QTest::addColumn<QStringList>("names");
        // The names are given as UTF-8 in one string, split at the bar, which none of them
        // contains.
        const auto names = [](const char *list) { return QString::fromUtf8(list).split(QLatin1Char('|')); };
        // Été.jpg and été.jpg are equal once lower-cased and so fall into one run, where only the
        // exact path tells them apart. Such rows need a file system that keeps names differing in
        // case as separate files.
        QTest::newRow("accents and case") << names("Été.jpg|été.jpg|ete.jpg|Zebra.jpg|zèbre.jpg");
        // b/B.JPG and B/b.jpg lie in two different folders, yet their lower-cased paths are the
        // same, so a run can reach across folders.
        QTest::newRow("case-only twins") << names("a.jpg|A.jpg|b/B.JPG|B/b.jpg");
        QTest::newRow("greek and cyrillic") << names("Ωmega.jpg|ωmega.jpg|Жук.png");
        // abc.jpg is the whole beginning of abc.jpg.jpg, so a comparison that stopped at the
        // shorter name would take the two for equal.
        QTest::newRow("one name starts another") << names("abc.jpg|abc.jpg.jpg|abcé.jpg|ABCÉ.jpg");
    }

    void snapshot_rows_match_names_beyond_ascii()
    {
        QFETCH(QStringList, names);
        tidyfold::testing::TempHome home;
        const QString root = home.filePath(QStringLiteral("lib"));
        for (const QString &name : names)
            QVERIFY(write_file(root + QLatin1Char('/') + name, name.toUtf8()));
        const auto date = *MediaDateTime::from_fields(2022, 1, 2, 3, 4, 5);
        {
            ScanCatalog first;
            QVERIFY(first._ensure_scan_catalog(root));
            // Each file gets its own name as camera, so a row handed to the wrong twin can be
            // recognised later.
            for (const QString &name : names)
                QVERIFY(first._write_scan_entry_index_meta(root + QLatin1Char('/') + name, date, name));
            first._persist_current_scan_snapshot(root);
        }
        const QString snapshot = _scan_index_cache_path(_absolute_folder_form(root));
        const auto saved = platform::file_status(snapshot);
        QVERIFY(saved);
        LogLines log;
        ScanCatalog second(log.fn());
        QVERIFY(second._ensure_scan_catalog(root));
        // The place holder %1 occurs twice and one arg call fills both: every file is found
        // unchanged and every file brings its metadata along.
        QCOMPARE(log.lines.last(), QStringLiteral("Catalog ready: %1 files (added 0, modified 0, removed 0, reused-meta %1).")
                                       .arg(names.size()));
        for (const QString &name : names) {
            const auto meta = second._read_scan_entry_index_meta(root + QLatin1Char('/') + name);
            QVERIFY2(meta, qPrintable(name));
            QCOMPARE(meta->camera, name);  // its own row, not its twin's
        }
        // The same inode means that the snapshot was accepted as current and not written again.
        QCOMPARE(platform::file_status(snapshot)->inode, saved->inode);
    }

    // A snapshot row whose size and time still match but whose extension does
    // not (the row belongs to another kind of file) gives no date or camera.
    void snapshot_row_of_another_extension_is_not_reused()
    {
        tidyfold::testing::TempHome home;
        const QString root = home.filePath(QStringLiteral("lib"));
        for (const char *name : {"same.jpg", "other.jpg"})
            QVERIFY(write_file(root + QLatin1Char('/') + QLatin1String(name), "abcd"));
        const auto date = *MediaDateTime::from_fields(2020, 1, 15, 9, 0, 0);
        {
            ScanCatalog first;
            QVERIFY(first._ensure_scan_catalog(root));
            for (const char *name : {"same.jpg", "other.jpg"})
                QVERIFY(first._write_scan_entry_index_meta(root + QLatin1Char('/') + QLatin1String(name), date, "Acme"));
            first._persist_current_scan_snapshot(root);
        }
        ScanEntryMap rows = _load_scan_index_snapshot(root);
        QCOMPARE(rows.size(), std::size_t(2));
        // Only the extension is altered; size and modification time still fit the file, so the
        // extension alone has to rule the row out.
        rows.at(root + "/other.jpg").ext = QStringLiteral(".png");
        _save_scan_index_snapshot(root, rows);

        ScanCatalog second;
        QVERIFY(second._ensure_scan_catalog(root));
        // The untouched row serves as the control: its metadata is still reused, so the loss for
        // other.jpg comes from the changed extension and not from the extra save.
        QVERIFY(second._read_scan_entry_index_meta(root + "/same.jpg"));
        QVERIFY(!second._read_scan_entry_index_meta(root + "/other.jpg"));
    }

    // A refresh walks the library again as a build after an invalidation would,
    // but keeps the digest, fingerprint and EXIF caches of the files.
    void refresh_walks_again_and_keeps_the_caches()
    {
        tidyfold::testing::TempHome home;
        const QString root = home.filePath(QStringLiteral("lib"));
        for (const char *name : {"keep.jpg", "gone.jpg"})
            QVERIFY(write_file(root + QLatin1Char('/') + QLatin1String(name), "abcd"));
        LogLines log;
        ScanCatalog catalog(log.fn());
        QVERIFY(catalog._ensure_scan_catalog(root));
        const auto date = *MediaDateTime::from_fields(2021, 7, 4, 18, 30, 5);
        QVERIFY(catalog._write_scan_entry_index_meta(root + "/keep.jpg", date, "Acme"));
        catalog._persist_current_scan_snapshot(root);
        {
            // The cache is shared and guarded by this lock. The block releases it before the
            // refresh, since std::mutex cannot be taken twice by one thread and the refresh may
            // need it.
            std::lock_guard<std::mutex> lock(catalog.caches()->_cache_lock);
            // The key belongs to no file, so the entry could vanish only if the cache were cleared
            // as a whole.
            catalog.caches()->_sha256_cache.put(QStringLiteral("sig"), DigestBytes{}, 10);
        }
        QVERIFY(QFile::remove(root + QStringLiteral("/gone.jpg")));
        QVERIFY(write_file(root + QStringLiteral("/new.jpg"), "n"));

        const ScanByExtPtr fresh = catalog._refresh_scan_catalog(root);
        QVERIFY(fresh);
        QCOMPARE(fresh->value(".jpg"), (QStringList{root + "/keep.jpg", root + "/new.jpg"}));
        // The counts compare the new walk with the saved snapshot: new.jpg came, gone.jpg went,
        // and keep.jpg brought its date and camera from there.
        QCOMPARE(log.lines.last(), QStringLiteral("Catalog ready: 2 files (added 1, modified 0, removed 1, reused-meta 1)."));
        QCOMPARE(catalog._scan_entry_count(root), std::int64_t(2));
        QCOMPARE(catalog._read_scan_entry_index_meta(root + "/keep.jpg")->camera, QStringLiteral("Acme"));
        QVERIFY(catalog.caches()->_sha256_cache.contains(QStringLiteral("sig")));

        // A stopped refresh leaves nothing current behind; a missing folder gives nothing.
        const CancelEvent cancel = make_cancel_event();
        cancel->set();
        // The event is set before the call, so the refresh gives nothing, and the catalog that was
        // current until then is dropped too.
        QVERIFY(!catalog._refresh_scan_catalog(root, cancel));
        QCOMPARE(catalog.stored_root(), QString());
        QVERIFY(!catalog._refresh_scan_catalog(home.filePath(QStringLiteral("missing"))));
        // Neither failure blocks the catalog: an ordinary request afterwards builds it and makes
        // it current again.
        QVERIFY(catalog._ensure_scan_catalog(root));
        QCOMPARE(catalog.stored_root(), _absolute_folder_form(root));
    }

    void cancel_and_invalidation_leave_no_stale_catalog()
    {
        tidyfold::testing::TempHome home;
        const QString root = home.filePath(QStringLiteral("lib"));
        QVERIFY(write_file(root + QStringLiteral("/a.jpg"), "a"));
        LogLines log;
        ScanCatalog catalog(log.fn());
        CancelEvent cancel = make_cancel_event();
        cancel->set();
        QVERIFY(!catalog._ensure_scan_catalog(root, cancel));
        QCOMPARE(catalog.stored_root(), QString());
        // The first line is logged before the cancellation is noticed; the "Catalog ready" line
        // must not follow, as no build was finished.
        QCOMPARE(log.lines, QStringList({"Refreshing shared media catalog..."}));
        QVERIFY(!QFile::exists(_scan_index_cache_path(root)));

        // The library changes while a build is under way: that build serves its
        // caller but is not installed, so the next request walks again.
        ScanCatalog *self = nullptr;
        // The log function serves as a hook into a running build: the "Refreshing" line comes
        // after the build has begun and before its result is installed. It calls back into the
        // catalog, so the catalog must not log while holding a lock that the invalidation needs.
        ScanCatalog racing([&self](const QString &text, const QString &) {
            if (text.startsWith(QLatin1String("Refreshing")) && self)
                self->_invalidate_scan_caches();
        });
        // The pointer is set only now because the catalog has to exist before its own log function
        // can refer to it; until then the hook does nothing.
        self = &racing;
        const ScanByExtPtr first = racing._ensure_scan_catalog(root);
        QVERIFY(first);
        QCOMPARE(first->value(".jpg").size(), 1);
        QCOMPARE(racing.stored_root(), QString());
        // Switches the hook off, so that the next build runs undisturbed and can be installed.
        self = nullptr;
        // The first map is still held here, so a new one cannot end up at the same address, and
        // different pointers do prove a second walk.
        QVERIFY(racing._ensure_scan_catalog(root) != first);
        QCOMPARE(racing.stored_root(), _absolute_folder_form(root));
    }

    void large_tree_keeps_order_and_metadata()
    {
        // Large enough for the walk, the ordering and the snapshot to be split
        // over several threads.
        tidyfold::testing::TempHome home;
        const QString root = home.filePath(QStringLiteral("big"));
        QStringList paths;
        // 40 folders with 425 files each make 17000 files. Even folders are in small letters with
        // a level more, odd ones begin with a capital, so an order by plain character code would
        // differ from the lower-cased one.
        for (int f = 0; f < 40; ++f) {
            const QString folder = root + QString::asprintf(f % 2 ? "/Folder %02d" : "/folder %02d/Sub", f);
            for (int i = 0; i < 425; ++i) {
                // Every third file, from number 0 on, is a small-letter .png, the others are .JPG;
                // this mixes the two kinds and the two cases throughout each folder.
                const QString path = folder + QString::asprintf(i % 3 ? "/IMG_%04d.JPG" : "/img_%04d.png", i);
                QVERIFY(write_file(path, QByteArray::number(i)));
                paths.append(path);
            }
        }
        // The same rule the catalog must follow, worked out here on its own. The folder and file
        // numbers make all lower-cased paths different, so no order among equals is needed.
        std::stable_sort(paths.begin(), paths.end(),
                         [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
        const auto date = *MediaDateTime::from_fields(2020, 2, 3, 4, 5, 6);
        {
            ScanCatalog catalog;
            QStringList all;
            for (const ScanEntry &e : catalog._iter_all_file_entries(root))
                all.append(e.path);
            QCOMPARE(all.size(), paths.size());
            QVERIFY(all == paths);
            QStringList png;
            // The files of one extension must come in the same order as in the full list, only
            // with the others left out.
            for (const QString &p : catalog._iter_files(root, QStringList{".png"}))
                png.append(p);
            QStringList expected_png;
            for (const QString &p : paths)
                if (p.endsWith(QLatin1String(".png")))
                    expected_png.append(p);
            QVERIFY(png == expected_png);
            // Marks every seventh file: 0, 7, 14 and so on up to 16996, which makes 2429 of them.
            for (int i = 0; i < paths.size(); i += 7)
                QVERIFY(catalog._write_scan_entry_index_meta(paths.at(i), date, "Acme"));
            // Called without a folder, it saves the catalog that is current.
            catalog._persist_current_scan_snapshot();
        }
        LogLines log;
        ScanCatalog again(log.fn());
        QVERIFY(again._ensure_scan_catalog(root));
        // The division rounds up: (17000 + 6) / 7 is 2429, the number of files marked above.
        QCOMPARE(log.lines.last(), QStringLiteral("Catalog ready: 17000 files (added 0, modified 0, removed 0, reused-meta %1).")
                                       .arg((paths.size() + 6) / 7));
        QCOMPARE(again._read_scan_entry_index_meta(paths.at(7))->camera, QStringLiteral("Acme"));
        // The direct neighbour of a marked file has no metadata, so rows shifted by one place
        // would show.
        QVERIFY(!again._read_scan_entry_index_meta(paths.at(8)));
        // If the file cannot be opened the text stays empty, and the check of its beginning fails.
        const QByteArray text = [&] {
            QFile f(_scan_index_cache_path(_absolute_folder_form(root)));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QVERIFY(text.startsWith("{\"version\": 2, "));
        QVERIFY(!text.contains('\n'));
        QStringList rows;
        for (const ScanEntry &e : parse_scan_index_rows(text, _absolute_folder_form(root)))
            rows.append(e.path);
        QVERIFY(rows == paths);  // rows in ascending lower-cased order
    }

    void digest_cache_evicts_least_recently_used()
    {
        // Spreads the number over the first and the last byte, so values above 255 stay distinct
        // and a digest copied only in part would not compare equal: 299 gives 43 and 1, 5000 gives
        // 136 and 19.
        const auto digest = [](int n) {
            DigestBytes d{};
            d[0] = static_cast<unsigned char>(n);
            d[31] = static_cast<unsigned char>(n >> 8);
            return d;
        };
        DigestLruMap cache;
        for (int i = 0; i < 300; ++i)
            cache.put(QString::number(i), digest(i), 300);
        QVERIFY(cache.find_and_touch(QStringLiteral("0")));  // now the most recent
        // Putting a key that is already there into a full cache replaces its value and pushes
        // nothing out, so the size stays 300.
        cache.put(QStringLiteral("5"), digest(5000), 300);    // replaced, and the most recent
        QCOMPARE(cache.size(), std::size_t(300));
        // Keys 0 and 5 have moved to the recent end, so the oldest are 1, 2, 3 and so on. The two
        // new keys push out 1 and 2, and 3 is the oldest left.
        cache.put(QStringLiteral("new"), digest(7), 300);
        cache.put(QStringLiteral("newer"), digest(8), 300);
        QCOMPARE(cache.size(), std::size_t(300));
        QVERIFY(!cache.contains(QStringLiteral("1")));
        QVERIFY(!cache.contains(QStringLiteral("2")));
        for (const char *kept : {"0", "3", "5", "299", "new", "newer"})
            QVERIFY2(cache.contains(QLatin1String(kept)), kept);
        QCOMPARE(*cache.find_and_touch(QStringLiteral("5")), digest(5000));
        QCOMPARE(*cache.find_and_touch(QStringLiteral("299")), digest(299));
        QVERIFY(!cache.find_and_touch(QStringLiteral("1")));
        // Keys that differ in one character are different keys.
        QVERIFY(_signature_digest(QStringLiteral("/a/b.jpg|1|2|3|4|5")) !=
                _signature_digest(QStringLiteral("/a/b.jpg|1|2|3|4|6")));
        // A cleared cache can be used again. The limit comes with each put and is 1 here, so the
        // second key pushes out the first at once.
        cache.clear();
        QCOMPARE(cache.size(), std::size_t(0));
        cache.put(QStringLiteral("x"), digest(1), 1);
        cache.put(QStringLiteral("y"), digest(2), 1);
        QVERIFY(!cache.contains(QStringLiteral("x")));
        QCOMPARE(*cache.find_and_touch(QStringLiteral("y")), digest(2));
    }

    void bounded_cache_evicts_least_recently_used()
    {
        // The general cache must keep the same rule as the digest cache, here with a limit of
        // 10000 and text values.
        LruMap<QString> cache;
        for (int i = 0; i < 10000; ++i)
            _bounded_cache_put(cache, QString::number(i), QStringLiteral("v"), 10000);
        QVERIFY(cache.find_and_touch(QStringLiteral("0")));  // now the most recent
        _bounded_cache_put(cache, QStringLiteral("5"), QStringLiteral("w"), 10000);
        QCOMPARE(cache.size(), std::size_t(10000));
        _bounded_cache_put(cache, QStringLiteral("new"), QStringLiteral("v"), 10000);
        QCOMPARE(cache.size(), std::size_t(10000));
        QVERIFY(!cache.contains(QStringLiteral("1")));
        QVERIFY(cache.contains(QStringLiteral("0")));
        QCOMPARE(*cache.find_and_touch(QStringLiteral("5")), QStringLiteral("w"));
        // 0 and 5 were moved to the recent end and 1 was pushed out, which leaves 2 as the next to
        // go.
        QCOMPARE(cache.oldest_key(), QStringLiteral("2"));

        tidyfold::testing::TempHome home;
        const QString path = home.filePath(QStringLiteral("a.jpg"));
        // A file that does not exist has no state to describe, so its key is empty.
        QCOMPARE(_path_signature_key(path), QString());
        QVERIFY(write_file(path, "abc"));
        const auto st = platform::file_status(path);
        // The key holds path, size, modification time, device, inode and change time; the 3 is the
        // length of "abc". The arg calls apply to the literal alone, before the path is put in
        // front, so a percent sign in the path could not be mistaken for a place holder.
        QCOMPARE(_path_signature_key(path), path + QStringLiteral("|3|%1|%2|%3|%4")
                                                       .arg(st->mtime_ns)
                                                       .arg(st->device)
                                                       .arg(st->inode)
                                                       .arg(st->ctime_ns));
    }
};

TIDYFOLD_TEST_CLASS(ScanCatalogTest);
#include "test_scan_catalog.moc"
