/*
 * Runs the duplicate cleanup on small real files and checks which copies go, which stay and what
 * the result reports. The first test plays the scan by hand: it writes two groups, records their
 * digests, changes one file before the run or from inside the trash callback, and compares the
 * outcome with the row. The second uses a callback that refuses one file and sets the cancel event
 * at the next. The first path of a group is the copy to keep, so the order within a group matters.
 */
#include "dupsim_fixtures.h"
#include "dupsim/duplicate_cleanup.h"
#include "platform/trash.h"
#include "support/test_main.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

using namespace tidyfold;
using namespace tidyfold::testing;

class DuplicateCleanupTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row scans nothing: the groups and digests are what a scan found,
    // and `change` says what happened on disk between the scan and the move
    // ("... during": after the first file went to the trash). The files go to
    // the real trash of a temporary home.
    void sends_only_verified_copies_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<qint64>("freed");
        QTest::addColumn<qint64>("left");
        QTest::addColumn<qint64>("passed_over");

        // b.jpg and c.jpg free 3000 bytes each and z2.png frees 100, 6100 in all. The first file
        // of each group stays and is not counted as left.
        QTest::newRow("keeps the first, sends the others")
            << "" << QStringList{"b.jpg", "c.jpg", "z2.png"} << qint64(2 * 3000 + 100) << qint64(0) << qint64(0);
        // With the kept copy gone, b.jpg and c.jpg may be the last ones, so both count as left and
        // their group as passed over. The other group is not affected.
        QTest::newRow("kept copy gone: its group stays")
            << "remove keep/a.jpg" << QStringList{"z2.png"} << qint64(100) << qint64(2) << qint64(1);
        QTest::newRow("kept copy moved out of the library")
            << "move keep/a.jpg" << QStringList{"z2.png"} << qint64(100) << qint64(2) << qint64(1);
        // Only c.jpg is left. The group is not passed over, because its kept copy still holds and
        // b.jpg can go.
        QTest::newRow("copy edited after the scan stays")
            << "edit c.jpg" << QStringList{"b.jpg", "z2.png"} << qint64(3000 + 100) << qint64(1) << qint64(0);
        QTest::newRow("kept copy edited: nothing of its group goes")
            << "edit keep/a.jpg" << QStringList{"z2.png"} << qint64(100) << qint64(2) << qint64(1);
        // A copy that is already gone counts neither as freed nor as left: only c.jpg and z2.png
        // add up, to 3100.
        QTest::newRow("copy deleted elsewhere is skipped")
            << "remove b.jpg" << QStringList{"c.jpg", "z2.png"} << qint64(3000 + 100) << qint64(0) << qint64(0);
        // Read through the link, the kept path has the right content, but that content is c.jpg
        // itself; sending the copies away would lose it.
        QTest::newRow("kept copy replaced by a link to a copy")
            << "link keep/a.jpg" << QStringList{"z2.png"} << qint64(100) << qint64(2) << qint64(1);
        QTest::newRow("kept copy replaced by a dangling link")
            << "dangle keep/a.jpg" << QStringList{"z2.png"} << qint64(100) << qint64(2) << qint64(1);
        QTest::newRow("kept copy emptied")
            << "empty keep/a.jpg" << QStringList{"z2.png"} << qint64(100) << qint64(2) << qint64(1);
        QTest::newRow("kept copy a link into a folder outside")
            << "outside keep/a.jpg" << QStringList{"z2.png"} << qint64(100) << qint64(2) << qint64(1);
        // b.jpg goes while the kept copy is still good; the change comes right after, so c.jpg
        // must stay. This needs the kept copy to be checked again before each file, not once per
        // group.
        QTest::newRow("kept copy replaced during the cleanup")
            << "link keep/a.jpg during" << QStringList{"b.jpg", "z2.png"} << qint64(3000 + 100) << qint64(1)
            << qint64(1);
        QTest::newRow("copy edited during the cleanup stays")
            << "edit c.jpg during" << QStringList{"b.jpg", "z2.png"} << qint64(3000 + 100) << qint64(1)
            << qint64(0);
    }
    void sends_only_verified_copies()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, sent);
        QFETCH(qint64, freed);
        QFETCH(qint64, left);
        QFETCH(qint64, passed_over);
        // Must exist before anything is sent, so that the trash used below is that of the
        // temporary home.
        TempHome home;
        QTemporaryDir outside;
        QTemporaryDir parent;
        const QString root = parent.filePath(QStringLiteral("library"));
        QVERIFY(write_dup_fixture(root, {"keep/a.jpg|k|3000", "b.jpg|k|3000", "c.jpg|k|3000", "z1.png|x|100",
                                         "z2.png|x|100"}));
        const auto abs = [&](const QString &name) { return root + QLatin1Char('/') + name; };
        // The digests the scan took.
        QHash<QString, QString> scan_digests;
        // The digests are taken before any change, so they describe the files as the scan saw
        // them.
        for (const char *name : {"keep/a.jpg", "b.jpg", "c.jpg", "z1.png", "z2.png"})
            scan_digests.insert(abs(name), sha256_file(abs(name)));
        const QList<QStringList> groups{{abs("keep/a.jpg"), abs("b.jpg"), abs("c.jpg")},
                                        {abs("z1.png"), abs("z2.png")}};

        // The second word of the change is the file it applies to. For the row without a change
        // this is just the root, which is then not used.
        const QString target = abs(change.section(QLatin1Char(' '), 1, 1));
        // Gives false when a step on disk fails, so a row cannot pass without its change having
        // happened.
        auto make_change = [&]() -> bool {
            const QString kind = change.section(QLatin1Char(' '), 0, 0);
            if (kind == QLatin1String("remove"))
                return QFile::remove(target);
            if (kind == QLatin1String("move"))
                return QFile::rename(target, outside.filePath(QStringLiteral("a.jpg")));
            if (kind == QLatin1String("edit")) {
                QTest::qSleep(20);  // a new modification time, as a real edit gives
                // The size stays 3000 and only the first byte differs, so the edit cannot be told
                // by the size.
                return write_file(target, dup_fixture_bytes("x|k|3000|head"));
            }
            if (kind == QLatin1String("link"))
                return QFile::remove(target) && QFile::link(abs("c.jpg"), target);
            // No file named gone.jpg is ever written, so the link leads nowhere.
            if (kind == QLatin1String("dangle"))
                return QFile::remove(target) && QFile::link(abs("gone.jpg"), target);
            if (kind == QLatin1String("empty"))
                return write_file(target, QByteArray());
            if (kind == QLatin1String("outside")) {
                // The kept path now reaches the same content outside the
                // library, through its folder replaced by a link.
                return QFile::rename(abs("keep"), outside.filePath(QStringLiteral("keep"))) &&
                       QFile::link(outside.filePath(QStringLiteral("keep")), abs("keep"));
            }
            // Only an empty change may get this far; a misspelt kind in a row gives false and
            // fails the test.
            return kind.isEmpty();
        };
        const bool during = change.endsWith(QLatin1String(" during"));
        if (!during)
            QVERIFY(make_change());

        DuplicateCleanupServices services;
        services.digests = std::make_shared<ContentDigestCache>();
        services.library_root = root;
        services.scan_digests = scan_digests;
        bool changed = false;
        // The file really goes to the trash first, then the change is made, once. In both rows
        // with "during" the first file sent is b.jpg, so the change falls between b.jpg and c.jpg.
        // A failed check in here leaves only the callback, but Qt Test still marks the test as
        // failed.
        services.send_to_trash = [&](const QString &path) {
            _send_to_recycle_bin(path);
            if (during && !changed) {
                changed = true;
                QVERIFY(make_change());
            }
        };
        const DuplicateCleanupResult r = _run_duplicate_cleanup(services, groups, {});

        QStringList expected;
        for (const QString &name : sent)
            expected << abs(name);
        // The lists are compared in order, so files must be sent in the order of the groups.
        QCOMPARE(r.deleted_paths, expected);
        QCOMPARE(qint64(r.deleted), qint64(sent.size()));
        QCOMPARE(qint64(r.freed), freed);
        QCOMPARE(qint64(r.files_left), left);
        QCOMPARE(qint64(r.groups_passed_over), passed_over);
        // Reasons must be given exactly when files were left, and none otherwise.
        QCOMPARE(r.left_reasons.size() > 0, left > 0);
        QVERIFY(!r.stopped);
        for (const QString &p : expected)
            QVERIFY2(!QFileInfo::exists(p), qPrintable(p));
        // Every content the library had is still in it.
        QVERIFY(QFileInfo::exists(abs("z1.png")));
        // The place outside is included for the row that moves the kept copy there. Links do not
        // count, since a link holds no content of its own.
        const QStringList all_k{abs("keep/a.jpg"), abs("b.jpg"), abs("c.jpg"), outside.filePath(QStringLiteral("a.jpg"))};
        QVERIFY(std::any_of(all_k.cbegin(), all_k.cend(), [](const QString &p) {
            const QFileInfo info(p);
            return !info.isSymLink() && info.isFile() && info.size() == 3000;
        }));
    }

    // A file the trash refuses is an error the result names; a stop ends the
    // run after the file being sent and returns what went so far.
    void failed_trash_and_stop()
    {
        QTemporaryDir dir;
        QVERIFY(write_dup_fixture(dir.path(), {"a.jpg|k|10", "b.jpg|k|10", "c.jpg|k|10", "d.jpg|k|10"}));
        DuplicateCleanupServices services;
        services.digests = std::make_shared<ContentDigestCache>();
        QStringList tried;
        const CancelEvent cancel = make_cancel_event();
        // Stands in for the trash: b.jpg is refused, and c.jpg is removed before the stop is set,
        // so it still counts as deleted.
        services.send_to_trash = [&](const QString &p) {
            tried << p;
            if (p.endsWith(QLatin1String("b.jpg")))
                throw TrashError(5, QStringLiteral("refused"));
            QFile::remove(p);
            if (p.endsWith(QLatin1String("c.jpg")))
                cancel->set();
        };
        const QList<QStringList> groups{
            {dir.filePath("a.jpg"), dir.filePath("b.jpg"), dir.filePath("c.jpg"), dir.filePath("d.jpg")}};
        DuplicateCleanupResult r = _run_duplicate_cleanup(services, groups, cancel);
        QCOMPARE(r.deleted_paths, QStringList{dir.filePath("c.jpg")});
        // Only b.jpg and c.jpg were tried: a.jpg is the kept copy, and the stop came before d.jpg.
        // The refusal of b.jpg did not end the run.
        QCOMPARE(tried.size(), 2);
        QVERIFY(r.stopped);
        QCOMPARE(r.failed_paths, QStringList{dir.filePath("b.jpg")});
        const QStringList lines = trash_run_report_lines(r);
        // The middle of the expected text comes from a TrashError with the same code, so the test
        // does not repeat its wording.
        QVERIFY2(lines.join('\n').contains(QStringLiteral("b.jpg: ") + QString::fromStdString(TrashError(5, {}).what()) + ": refused"),
                 qPrintable(lines.join('\n')));
        QVERIFY(QFileInfo::exists(dir.filePath("d.jpg")));

        // The event is still set, so a second run must stop before it sends anything, and the
        // number of files tried stays at 2.
        r = _run_duplicate_cleanup(services, groups, cancel);
        QCOMPARE(qint64(r.deleted), qint64(0));
        QVERIFY(r.stopped);
        QCOMPARE(tried.size(), 2);
    }
};

TIDYFOLD_TEST_CLASS(DuplicateCleanupTest);
#include "test_duplicate_cleanup.moc"
