#include "sorting/sort_fixture.h"
#include "sorting/sort_progress.h"
#include "sorting/sort_run.h"
#include "support/test_main.h"

#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace tidyfold;
using tidyfold::testing::SortFixture;

class SortDestinationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void numbered_names_data()
    {
        QTest::addColumn<QString>("dest");
        QTest::addColumn<QString>("expected");
        QTest::newRow("extension") << "/p/2021/March/IMG_0042.JPG" << "/p/2021/March/IMG_0042_2.JPG";
        QTest::newRow("no extension") << "/p/2021/May/clip" << "/p/2021/May/clip_2";
        QTest::newRow("dotted folder") << "/p/My.Photos/2021/May/clip" << "/p/My.Photos/2021/May/clip_2";
        QTest::newRow("leading dot only") << "/p/2021/May/.hidden" << "/p/2021/May/.hidden_2";
        QTest::newRow("two extensions") << "/p/a.tar.gz" << "/p/a.tar_2.gz";
    }
    void numbered_names()
    {
        QFETCH(QString, dest);
        QFETCH(QString, expected);
        QCOMPARE(_numbered_destination_path(dest, 2), expected);
    }

    void destination_uses_english_month_and_keeps_name()
    {
        const QDateTime dt(QDate(2021, 3, 9), QTime(8, 0));
        QCOMPARE(_sort_destination_for_path("/lib", "/lib/Inbox/IMG_0042.JPG", dt), QString("/lib/2021/March/IMG_0042.JPG"));
        QVERIFY(_is_original_name_in_correct_sort_folder("/lib", "/lib/2021/March/IMG_0042.JPG", dt));
        QVERIFY(!_is_original_name_in_correct_sort_folder("/lib", "/lib/2021/march/IMG_0042.JPG", dt));
        QVERIFY(!_is_original_name_in_correct_sort_folder("/lib", "/lib/2021/March/deeper/IMG_0042.JPG", dt));
    }

    // Layout of the names already present: "S" same content, "D" different, "L" a
    // symbolic link to the incoming file, "H" another name (hard link) of it.
    void collision_walk_data()
    {
        QTest::addColumn<QString>("dest_kind");
        QTest::addColumn<QStringList>("numbered");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("incoming");  // the incoming file's content; "S" places the same
        QTest::newRow("identical at destination") << "S" << QStringList{} << "recycle" << "IMG.JPG" << "incoming";
        QTest::newRow("different, none numbered") << "D" << QStringList{} << "move" << "IMG_1.JPG" << "incoming";
        QTest::newRow("two taken") << "D" << QStringList{"D", "D"} << "move" << "IMG_3.JPG" << "incoming";
        QTest::newRow("identical numbered") << "D" << QStringList{"D", "S"} << "recycle" << "IMG_2.JPG" << "incoming";
        QTest::newRow("gap stops the walk") << "D" << QStringList{"D", "-", "S"} << "move" << "IMG_2.JPG" << "incoming";
        QTest::newRow("link to incoming at destination") << "L" << QStringList{} << "move" << "IMG_1.JPG" << "incoming";
        QTest::newRow("incoming's own other name") << "H" << QStringList{} << "move" << "IMG_1.JPG" << "incoming";
        QTest::newRow("numbered link passed over") << "D" << QStringList{"L", "S"} << "recycle" << "IMG_2.JPG" << "incoming";
        // An empty file is never a copy of another empty one.
        QTest::newRow("empty at destination, empty incoming") << "S" << QStringList{} << "move" << "IMG_1.JPG" << "";
        QTest::newRow("empty numbered, empty incoming") << "D" << QStringList{"S", "D"} << "move" << "IMG_3.JPG" << "";
    }
    void collision_walk()
    {
        QFETCH(QString, dest_kind);
        QFETCH(QStringList, numbered);
        QFETCH(QString, action);
        QFETCH(QString, name);
        QFETCH(QString, incoming);
        SortFixture fx;
        const QString src = fx.add("in/IMG.JPG", incoming.toUtf8());
        auto place = [&](const QString &relative, const QString &kind) -> QString {
            if (kind == "L" || kind == "H") {
                QDir().mkpath(QFileInfo(fx.at(relative)).absolutePath());
                const QByteArray from = QFile::encodeName(src), to = QFile::encodeName(fx.at(relative));
                const int made = kind == "L" ? ::symlink(from.constData(), to.constData())
                                             : ::link(from.constData(), to.constData());
                return made == 0 ? fx.at(relative) : QString();
            }
            return fx.add(relative, kind == "S" ? incoming.toUtf8() : QByteArray("other"));
        };
        const QString dest = place("2020/May/IMG.JPG", dest_kind);
        QVERIFY(!dest.isEmpty());
        for (int i = 0; i < numbered.size(); ++i) {
            if (numbered[i] != "-")
                QVERIFY(!place(QStringLiteral("2020/May/IMG_%1.JPG").arg(i + 1), numbered[i]).isEmpty());
        }
        const CollisionResult r =
            _resolve_sort_destination_collision(src, dest, [](const QString &p) { return sha256_file(p); });
        QCOMPARE(r.action, action);
        QCOMPARE(QFileInfo(r.path).fileName(), name);
    }

    // One run's files of one name, one after another, into a folder that holds
    // IMG.JPG ("D"). Steps: "in:c" an incoming file with the bytes c ("in~:c"
    // one whose bytes a re-encode may still change), moved where the answer
    // says; "put:N=c" and "rm:N" a numbered name made or removed behind the
    // run's back; "edit:N=c" its bytes changed; "settle" the re-encodes done.
    void names_of_a_run_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("answers");  // one per incoming file
        QTest::newRow("numbers and contents remembered")
            << QStringList{"put:1=d1", "put:2=d2", "in:x", "in:y", "in:x", "in:d2", "in:D", "in:z"}
            << QStringList{"move IMG_3.JPG",    "move IMG_4.JPG",  "recycle IMG_3.JPG",
                           "recycle IMG_2.JPG", "recycle IMG.JPG", "move IMG_5.JPG"};
        QTest::newRow("a name taken behind the run's back")
            << QStringList{"in:x", "put:2=w", "in:v", "in:w"}
            << QStringList{"move IMG_1.JPG", "move IMG_3.JPG", "recycle IMG_2.JPG"};
        QTest::newRow("a name freed during the run is not taken again")
            << QStringList{"put:1=a", "in:x", "rm:1", "in:a", "in:y"}
            << QStringList{"move IMG_2.JPG", "move IMG_3.JPG", "move IMG_4.JPG"};
        QTest::newRow("bytes a re-encode changes")
            << QStringList{"in~:x", "edit:1=c", "in:c", "settle", "in:x", "in:c"}
            << QStringList{"move IMG_1.JPG", "recycle IMG_1.JPG", "move IMG_2.JPG", "recycle IMG_1.JPG"};
        QTest::newRow("bytes changed behind the run's back")
            << QStringList{"put:1=a", "in:x", "edit:1=b", "in:a", "in:b"}
            << QStringList{"move IMG_2.JPG", "move IMG_3.JPG", "recycle IMG_1.JPG"};
        QTest::newRow("an empty incoming file leaves names unread")
            << QStringList{"put:1=a", "in:", "in:a", "in:"}
            << QStringList{"move IMG_2.JPG", "recycle IMG_1.JPG", "move IMG_3.JPG"};
    }
    void names_of_a_run()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, answers);
        SortFixture fx;
        const QString dest = fx.add("2020/May/IMG.JPG", "D");
        auto numbered = [&](const QString &n) { return _numbered_destination_path(dest, n.toLongLong()); };
        const auto sha = [](const QString &p) { return sha256_file(p); };
        const auto re_encoding = std::make_shared<std::atomic<bool>>(false);
        SortDestinationNames names;
        QStringList got;
        int incoming = 0;
        for (const QString &step : steps) {
            const QString op = step.section(':', 0, 0), arg = step.section(':', 1);
            const QString number = arg.section('=', 0, 0);
            const QByteArray bytes = arg.section('=', 1).toUtf8();
            if (op == "put" || op == "edit") {
                QFile f(numbered(number));
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(bytes);
            } else if (op == "rm") {
                QVERIFY(QFile::remove(numbered(number)));
            } else if (op == "settle") {
                re_encoding->store(true);
            } else {
                const QString src = fx.add(QStringLiteral("in/%1/IMG.JPG").arg(++incoming), arg.toUtf8());
                const CollisionResult r = names.resolve(src, dest, sha);
                got << r.action + " " + QFileInfo(r.path).fileName();
                if (r.action == "move") {
                    QVERIFY(QFile::rename(src, r.path));  // refuses to replace a file
                    names.note_moved(dest, r, op == "in~" ? re_encoding : nullptr);
                }
            }
        }
        QCOMPARE(got, answers);
    }

    void unreadable_source_raises()
    {
        SortFixture fx;
        const QString dest = fx.add("2020/May/IMG.JPG", "x");
        QVERIFY_THROWS_EXCEPTION(FileReadError, _resolve_sort_destination_collision(
                                                     fx.at("missing.JPG"), dest,
                                                     [](const QString &p) { return sha256_file(p); }));
    }

    void progress_texts()
    {
        std::vector<std::pair<QString, int>> seen;
        auto status = [&](const QString &t, int p) { seen.emplace_back(t, p); };
        _emit_sort_step_status(status, 1, 4, "Moving", "/a/IMG_0001.JPG");
        _emit_sort_step_status(status, 3, 8, "Moving", "/a/b.jpg");
        _emit_sort_step_status(status, 4, 4, "Analyzing", "/a/b.jpg");
        _emit_sort_step_status(status, 1, 0, "Moving", "/a/b.jpg");
        QCOMPARE(seen.size(), size_t(3));
        QCOMPARE(seen[0], std::make_pair(QString("Sorting file 1 of 4 | Moving IMG_0001.JPG"), 27));
        QCOMPARE(seen[1].second, 39);
        QCOMPARE(seen[2].second, 95);

        const QString sixty(60, QLatin1Char('n'));
        QCOMPARE(_short_sort_name("/x/" + sixty).size(), 43);
        QCOMPARE(_short_sort_name("/x/" + QString(48, 'a')), QString(48, 'a'));
        QCOMPARE(_short_sort_name("  "), QString("file"));

        seen.clear();
        _emit_recurring_safety_status(status, "readiness", 3, 4);
        _emit_recurring_safety_status(status, "integrity", 50, 40);
        _emit_recurring_safety_status(status, "stability", 0, 40);
        _emit_recurring_safety_status(status, "settle", 1, 2);
        QCOMPARE(seen[0], std::make_pair(QString("Checking whether files are complete (3 of 4)..."), 14));
        QCOMPARE(seen[1], std::make_pair(QString("Validating image and video integrity (40 of 40)..."), 30));
        QCOMPARE(seen[2], std::make_pair(QString("Waiting briefly to confirm files are no longer changing..."), 16));
        QCOMPARE(seen[3].first, QString("Checking files (1 of 2)..."));
    }

    void elapsed_texts_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QVariant() << "0 seconds";
        QTest::newRow("fraction") << QVariant(0.4) << "<1 second";
        QTest::newRow("one") << QVariant(1.4) << "1 second";
        QTest::newRow("half to even") << QVariant(2.5) << "2 seconds";
        QTest::newRow("minute") << QVariant(59.5) << "1m 0s";
        QTest::newRow("hour") << QVariant(3599.5) << "1h 0m 0s";
        QTest::newRow("mixed") << QVariant(3725) << "1h 2m 5s";
        QTest::newRow("negative") << QVariant(-3) << "0 seconds";
        QTest::newRow("text") << QVariant("abc") << "0 seconds";
    }
    void elapsed_texts()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QCOMPARE(_format_elapsed_time(value), text);
    }
};

TIDYFOLD_TEST_CLASS(SortDestinationTest);

class SafeMoveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void existing_target_is_never_replaced()
    {
        SortFixture fx;
        const QString a = fx.add("a.jpg", "mine");
        const QString b = fx.add("b.jpg", "theirs");
        const platform::MoveResult r = platform::move_file_no_replace(a, b);
        QVERIFY(!r.ok);
        QVERIFY(r.error.contains("already exists"));
        QFile theirs(b);
        QVERIFY(theirs.open(QIODevice::ReadOnly));
        QCOMPARE(theirs.readAll(), QByteArray("theirs"));
        QVERIFY(QFileInfo::exists(a));
    }

    void move_across_file_systems_copies_verifies_and_removes()
    {
        // /dev/shm is a memory file system, apart from the temporary folder on most machines.
        QTemporaryDir other(QStringLiteral("/dev/shm/tidyfold-move-XXXXXX"));
        SortFixture fx;
        if (!other.isValid())
            QSKIP("no /dev/shm here to move across file systems");
        struct stat a_st, b_st;
        ::stat(QFile::encodeName(fx.root).constData(), &a_st);
        ::stat(QFile::encodeName(other.path()).constData(), &b_st);
        if (a_st.st_dev == b_st.st_dev)
            QSKIP("/dev/shm is on the same file system as the temporary folder");
        const QByteArray content(3 * 1024 * 1024 + 17, 'q');
        const QString src = fx.add("big.mp4", content);
        QFile::setPermissions(src, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
        const QString dst = other.filePath("big.mp4");
        const platform::MoveResult r = platform::move_file_no_replace(src, dst);
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY(!QFileInfo::exists(src));
        QFile moved(dst);
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), content);
        QCOMPARE(QFileInfo(dst).permissions() & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                                 QFileDevice::WriteGroup),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
        QCOMPARE(QDir(other.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);  // no temporary left

        // Across file systems too, an existing target stays and so does the source.
        const QString again = fx.add("again.mp4", "x");
        QVERIFY(!platform::move_file_no_replace(again, dst).ok);
        QVERIFY(QFileInfo::exists(again));
        QCOMPARE(QDir(other.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
};

TIDYFOLD_TEST_CLASS(SafeMoveTest);
#include "test_sort_destination.moc"
