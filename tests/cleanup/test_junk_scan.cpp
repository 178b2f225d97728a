/*
 * Runs the junk search and the recycling step on real files below a temporary home.
 * _find_junk_files takes paths from a walk source, either a plain folder walk or the scan
 * catalogue, and returns the ones that fit the rules. _recycle_junk_files runs that search, passes
 * the hits through an optional filter and hands each one left to the recycle hook. Progress,
 * status, log and recycling go through JunkScanHooks, which the tests replace to watch or to fail
 * single steps. A cancel event can end the work between steps.
 */
#include "catalog/scan_catalog.h"
#include "cleanup/junk_catalog_source.h"
#include "cleanup/junk_scan.h"
#include "ops/ui_signals.h"
#include "support/junk_fixtures.h"
#include "platform/trash.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

using namespace tidyfold;
using namespace tidyfold::testing;

namespace {

JunkRules default_rules() { return _junk_scan_rules_from_options(_default_junk_scan_options()); }

}  // namespace

// init() and cleanup() run around every test, so each one gets its own home and library path and
// no files or trash carry over.
class JunkScanTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TempHome> m_home;
    QString m_lib;

    void make_library() { QVERIFY(write_junk_library(m_lib)); }
    QStringList lib(const QStringList &names) const { return paths_under(m_lib, names); }

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TempHome>();
        // Only the path is set; a test fills the library itself by writing files below it.
        m_lib = m_home->filePath(QStringLiteral("Lib"));
    }
    void cleanup() { m_home.reset(); }

    void finds_the_junk_of_a_library()
    {
        make_library();
        // A repeated path is reported once.
        const QStringList hits = _find_junk_files(m_lib, make_cancel_event(), default_rules(),
                                                  folder_walk_source(lib({"a.tmp"})), {});
        // The order ignores case: .recycled comes before .Trash, although a capital T sorts before
        // a small r by character code. The photo c.jpg is a hit because the table's .trash* rule
        // takes photos too.
        QCOMPARE(hits, lib({".recycled.txt", ".Trash-1000/files/c.jpg", ".Trash-1000/info/c.jpg.trashinfo", "a.tmp",
                            "sub/d.TEMP"}));
    }

    void catalog_walk()
    {
        make_library();
        QVERIFY(write_file(m_lib + "/$RECYCLE.BIN/old.tmp", "data"));
        QVERIFY(write_file(m_lib + "/gone.tmp", "data"));
        auto catalog = std::make_shared<ScanCatalog>();
        const JunkWalkSource source = catalog_junk_walk_source(catalog);
        // Recycle-bin and trash folders are never entered.
        QCOMPARE(source.entry_count(m_lib, {}), qint64(7));
        QVERIFY(QFile::remove(m_lib + "/gone.tmp"));  // vanished after the catalog was built
        // gone.tmp is left out although the catalogue knew it, so hits are checked against the
        // disk. The .Trash-1000 files found by the plain folder walk are missing too, since this
        // source does not enter that folder.
        QCOMPARE(_find_junk_files(m_lib, {}, default_rules(), source, {}), lib({".recycled.txt", "a.tmp", "sub/d.TEMP"}));
    }

    // Typed patterns over a camera card's names take the other files only:
    // a photo or video the catalogue does not re-encode, or one whose name
    // hides what it is, stays where it is.
    void typed_patterns_leave_every_photo_and_video()
    {
        // The literal is split because the E of Exif would otherwise be read as part of the escape
        // \x10.
        const QByteArray jpeg("\xFF\xD8\xFF\xE1\0\x10" "Exif\0\0", 12);
        const QByteArray heif = QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24);
        // IMG* fits all seven names. The .heic and .CR3 files are spared by extension, even though
        // the latter holds no real picture, and IMG_0005, .jpg.tmp2 and .mov.bak by their leading
        // bytes. IMG_0008.jpg.bak is taken: only its last extension counts, and its content is
        // text.
        for (const auto &[name, content] : std::initializer_list<std::pair<const char *, QByteArray>>{
                 {"DCIM/IMG_0003.heic", heif},
                 {"DCIM/IMG_0004.CR3", "raw"},
                 {"DCIM/IMG_0005", jpeg},
                 {"DCIM/IMG_0006.jpg.tmp2", jpeg},
                 {"DCIM/IMG_0007.mov.bak", heif},
                 {"DCIM/IMG_notes.txt", "notes"},
                 {"DCIM/IMG_0008.jpg.bak", "a text that says it was a photo"}})
            QVERIFY(write_file(m_lib + "/" + QLatin1String(name), content));
        JunkScanOptions options = _default_junk_scan_options();
        options.custom = QStringLiteral("IMG*, *.bak, tmp2");
        const JunkRules rules = _junk_scan_rules_from_options(options);
        auto catalog = std::make_shared<ScanCatalog>();
        QCOMPARE(_find_junk_files(m_lib, {}, rules, catalog_junk_walk_source(catalog), {}),
                 lib({"DCIM/IMG_0008.jpg.bak", "DCIM/IMG_notes.txt"}));
    }

    void progress_and_stop()
    {
        for (int i = 0; i < 60; ++i)
            QVERIFY(write_file(m_lib + QStringLiteral("/f%1.tmp").arg(i, 2, 10, QLatin1Char('0')), "x"));
        QList<QPair<qint64, qint64>> marks;
        JunkScanHooks hooks;
        hooks.progress = [&](qint64 current, qint64 total) { marks.append({current, total}); };
        QCOMPARE(_find_junk_files(m_lib, {}, default_rules(), folder_walk_source(), hooks).size(), 60);
        // Progress is reported for the first file, for every 25th and for the last, not for each
        // file.
        QCOMPARE(marks, (QList<QPair<qint64, qint64>>{{1, 60}, {25, 60}, {50, 60}, {60, 60}}));

        // A stop during the walk discards what was found.
        const CancelEvent cancel = make_cancel_event();
        // Stops at the 25th of 60 files. Hits have been collected by then, yet the result must be
        // empty, so that a caller never acts on a partial list.
        hooks.progress = [&](qint64 current, qint64) {
            if (current == 25)
                cancel->set();
        };
        QVERIFY(_find_junk_files(m_lib, cancel, default_rules(), folder_walk_source(), hooks).isEmpty());
    }

    void recycles_to_the_trash_and_keeps_what_fails()
    {
        const QStringList files = lib({"x.tmp", "y.tmp", "z.tmp", "keep.jpg"});
        for (const QString &file : files)
            QVERIFY(write_file(file, "junk"));
        QStringList statuses;
        QStringList logs;
        // Starts with the hooks the worker uses, so that recycling really moves files to the
        // trash; status and log are then replaced to record their texts.
        JunkScanHooks hooks = junk_scan_worker_hooks(std::make_shared<UISignals>());
        hooks.status = [&](const QString &text, int percent) {
            QCOMPARE(percent, 5);
            statuses.append(text);
        };
        hooks.log = [&](const QString &text, const QString &color) {
            QCOMPARE(color, QStringLiteral("#B00020"));
            logs.append(text);
        };
        // A copy taken before the hook is replaced. Calling hooks.recycle from inside the new
        // lambda would call the lambda itself again without end.
        const auto real_recycle = hooks.recycle;
        hooks.recycle = [&](const QString &path, QString *error) {
            if (path.endsWith(QLatin1String("y.tmp"))) {
                *error = QStringLiteral("file is locked");
                return false;
            }
            return real_recycle(path, error);
        };
        const JunkRecycleResult result =
            _recycle_junk_files(m_lib, make_cancel_event(), default_rules(), folder_walk_source(), hooks);
        // keep.jpg is no junk and appears in neither count, which is also why the status texts say
        // "of 3". The failure of y.tmp does not stop the run: z.tmp is still handled as number 3.
        QCOMPARE(result.recycled, 2);
        QCOMPARE(result.failed, 1);
        // The result names the file only, for a short message, while the log line below has the
        // full path.
        QCOMPARE(result.first_error, QStringLiteral("y.tmp: file is locked"));
        QCOMPARE(statuses, (QStringList{"Recycling junk file 1 of 3", "Recycling junk file 2 of 3",
                                        "Recycling junk file 3 of 3"}));
        QCOMPARE(logs, QStringList{"Could not recycle junk file " + files.at(1) + ": file is locked"});
        // Trashed, not deleted: the two are in the trash; the failed one and the photo stay.
        QVERIFY(!QFile::exists(files.at(0)) && !QFile::exists(files.at(2)));
        QVERIFY(QFile::exists(files.at(1)) && QFile::exists(files.at(3)));
        QVERIFY(QFile::exists(home_trash_dir() + "/files/x.tmp"));
        QVERIFY(QFile::exists(home_trash_dir() + "/info/z.tmp.trashinfo"));
    }

    void recycling_respects_the_filter_and_a_stop()
    {
        const QStringList files = lib({"x.tmp", "y.tmp"});
        for (const QString &file : files)
            QVERIFY(write_file(file, "junk"));
        QStringList sent;
        JunkScanHooks hooks;
        // Only notes the path and reports success, so both files stay on disk for the second run.
        // The other hooks are left unset, which the recycling has to allow.
        hooks.recycle = [&](const QString &path, QString *) {
            sent.append(path);
            return true;
        };
        JunkRecycleResult result =
            _recycle_junk_files(m_lib, {}, default_rules(), folder_walk_source(), hooks,
                                [](const QStringList &hits, const CancelEvent &) { return hits.mid(1); });
        // The filter drops the first hit, x.tmp, so only y.tmp may reach the hook and be counted.
        QCOMPARE(sent, QStringList{files.at(1)});
        QCOMPARE(result.recycled, 1);

        sent.clear();
        const CancelEvent cancel = make_cancel_event();
        result = _recycle_junk_files(m_lib, cancel, default_rules(), folder_walk_source(), hooks,
                                     [&](const QStringList &hits, const CancelEvent &) {
                                         // The stop comes after the search has finished, and the
                                         // filter still returns both hits. The event must
                                         // therefore be looked at again before the first file is
                                         // recycled.
                                         cancel->set();
                                         return hits;
                                     });
        QVERIFY(sent.isEmpty());
        // Files left alone because of a stop count neither as recycled nor as failed, and no error
        // is reported.
        QCOMPARE(result.recycled + result.failed, 0);
        QVERIFY(result.first_error.isEmpty());
    }
};

TIDYFOLD_TEST_CLASS(JunkScanTest);
#include "test_junk_scan.moc"
