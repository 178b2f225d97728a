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

using namespace tidyfold;
using namespace tidyfold::testing;

class DuplicateCleanupTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row scans nothing: the groups are what a scan found, and `change`
    // says what happened on disk between the scan and the cleanup.
    void sends_only_verified_copies_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<qint64>("freed");

        QTest::newRow("keeps the first, sends the others") << "" << QStringList{"b.jpg", "c.jpg", "z2.png"}
                                                            << qint64(2 * 3000);
        QTest::newRow("kept copy gone: its group stays") << "remove a.jpg" << QStringList{"z2.png"} << qint64(0);
        QTest::newRow("copy edited after the scan stays") << "edit c.jpg" << QStringList{"b.jpg", "z2.png"}
                                                           << qint64(3000);
        QTest::newRow("kept copy edited: nothing of its group goes")
            << "edit a.jpg" << QStringList{"z2.png"} << qint64(0);
        QTest::newRow("copy deleted elsewhere is skipped") << "remove b.jpg" << QStringList{"c.jpg", "z2.png"}
                                                           << qint64(3000);
        QTest::newRow("kept copy replaced by a link to a copy")
            << "link a.jpg" << QStringList{"z2.png"} << qint64(0);
    }
    void sends_only_verified_copies()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, sent);
        QFETCH(qint64, freed);
        TempHome home;
        QTemporaryDir dir;
        QVERIFY(write_dup_fixture(dir.path(), {"a.jpg|k|3000", "b.jpg|k|3000", "c.jpg|k|3000", "z1.png|x|0",
                                               "z2.png|x|0"}));
        auto digests = std::make_shared<ContentDigestCache>();
        const auto abs = [&](const QString &name) { return dir.filePath(name); };
        // Digests from the scan are in the cache, as they would be after a scan.
        for (const char *name : {"a.jpg", "b.jpg", "c.jpg", "z1.png", "z2.png"})
            digests->_sha256(abs(name));
        const QList<QStringList> groups{{abs("a.jpg"), abs("b.jpg"), abs("c.jpg")}, {abs("z1.png"), abs("z2.png")}};

        const QString target = change.section(QLatin1Char(' '), 1);
        if (change.startsWith(QLatin1String("remove"))) {
            QVERIFY(QFile::remove(abs(target)));
        } else if (change.startsWith(QLatin1String("edit"))) {
            QTest::qSleep(20);  // a new modification time, as a real edit gives
            QVERIFY(write_file(abs(target), dup_fixture_bytes("x|k|3000|head")));
        } else if (change.startsWith(QLatin1String("link"))) {
            QVERIFY(QFile::remove(abs(target)));
            QVERIFY(QFile::link(abs("b.jpg"), abs(target)));
        }

        DuplicateCleanupServices services;
        services.digests = digests;
        services.send_to_trash = &_send_to_recycle_bin;
        const DuplicateCleanupResult r = _run_duplicate_cleanup(services, groups, {});

        QStringList expected;
        for (const QString &name : sent)
            expected << abs(name);
        QCOMPARE(r.deleted_paths, expected);
        QCOMPARE(qint64(r.deleted), qint64(sent.size()));
        QCOMPARE(qint64(r.freed), freed);
        for (const QString &p : expected)
            QVERIFY2(!QFileInfo::exists(p), qPrintable(p));
        // Every content the library had is still in it.
        QVERIFY(QFileInfo::exists(abs("z1.png")));
        if (!change.startsWith(QLatin1String("remove a")))
            QVERIFY(QFileInfo(abs("a.jpg")).exists());
    }

    void failed_trash_and_stop()
    {
        QTemporaryDir dir;
        QVERIFY(write_dup_fixture(dir.path(), {"a.jpg|k|10", "b.jpg|k|10", "c.jpg|k|10"}));
        DuplicateCleanupServices services;
        services.digests = std::make_shared<ContentDigestCache>();
        QStringList tried;
        services.send_to_trash = [&](const QString &p) {
            tried << p;
            if (p.endsWith(QLatin1String("b.jpg")))
                throw TrashError(5, QStringLiteral("refused"));
            QFile::remove(p);
        };
        const QList<QStringList> groups{{dir.filePath("a.jpg"), dir.filePath("b.jpg"), dir.filePath("c.jpg")}};
        DuplicateCleanupResult r = _run_duplicate_cleanup(services, groups, {});
        QCOMPARE(r.deleted_paths, QStringList{dir.filePath("c.jpg")});
        QCOMPARE(tried.size(), 2);

        const CancelEvent cancel = make_cancel_event();
        cancel->set();
        r = _run_duplicate_cleanup(services, groups, cancel);
        QCOMPARE(qint64(r.deleted), qint64(0));
        QCOMPARE(tried.size(), 2);
    }
};

TIDYFOLD_TEST_CLASS(DuplicateCleanupTest);
#include "test_duplicate_cleanup.moc"
