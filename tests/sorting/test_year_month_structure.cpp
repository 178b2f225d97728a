/*
 * Checks how year and month folders are recognised, first in single names, then in path strings,
 * then in real folder trees. The string tests use paths that need not exist, while the tree tests
 * build a temporary folder with make_tree and pass its real path. Qt Test runs each _data slot
 * before the slot of the same name, and QFETCH picks up the row's values by column name and type.
 * The slots share no state, so each can run alone.
 */
#include "sorting/year_month_structure.h"
#include "support/bind_mount.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tidyfold;

namespace {

// Makes each folder (relative to base) and returns base.
QString make_tree(const QTemporaryDir &dir, const QStringList &folders)
{
    // mkpath also makes missing parents, so "Photos/2020/March" needs one entry. An empty list
    // leaves just the base folder.
    for (const QString &folder : folders)
        QDir(dir.path()).mkpath(folder);
    return dir.path();
}

}  // namespace

class YearMonthStructureTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("year");
        QTest::addColumn<bool>("month");
        QTest::newRow("2024") << "2024" << true << false;
        // Blanks around a name are ignored, but the digit count is exact: 202 and 20245 both fail.
        QTest::newRow(" 2024 ") << " 2024 " << true << false;
        QTest::newRow("202") << "202" << false << false;
        QTest::newRow("20245") << "20245" << false << false;
        // These are the Arabic-Indic digits for 2024, so digits need not be ASCII.
        QTest::newRow("arabic-indic") << QString::fromUtf8("\u0662\u0660\u0662\u0664") << true << false;
        QTest::newRow("MARCH") << "MARCH" << false << true;
        QTest::newRow("september ") << " september " << false << true;
        QTest::newRow("Mar") << "Mar" << false << false;
        QTest::newRow("03") << "03" << false << false;
        // Guards against matching by the first letters: "Mars" starts like March but is no month.
        QTest::newRow("Mars") << "Mars" << false << false;
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, year);
        QFETCH(bool, month);
        QCOMPARE(_is_sort_year_name(name), year);
        QCOMPARE(_is_sort_month_name(name), month);
    }

    void files_in_the_output_structure_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("sorted");
        QTest::newRow("month") << "/srv/Photos/2024/March/a.jpg" << true;
        QTest::newRow("lower month") << "/srv/Photos/2024/march/a.jpg" << true;
        QTest::newRow("below month") << "/srv/Photos/2024/March/Trip/a.jpg" << true;
        QTest::newRow("blank year") << "/srv/Photos/ 2024/March/a.jpg" << true;
        // Once "x/.." is folded away, 2024 lies directly below the root, where the year has to be.
        QTest::newRow("dots folded") << "/srv/Photos/x/../2024/March/a.jpg" << true;
        QTest::newRow("deeper") << "/srv/Photos/Old/2024/March/a.jpg" << false;
        QTest::newRow("year only") << "/srv/Photos/2024/a.jpg" << false;
        QTest::newRow("abbreviation") << "/srv/Photos/2024/Mar/a.jpg" << false;
        QTest::newRow("short year") << "/srv/Photos/202/March/a.jpg" << false;
        // Something must lie below the month, as the path is taken as a file's.
        QTest::newRow("folder itself") << "/srv/Photos/2024/March" << false;
        QTest::newRow("root itself") << "/srv/Photos" << false;
        QTest::newRow("outside") << "/srv/Other/2024/March/a.jpg" << false;
        // The text starts with "/srv/Photos", yet the folder is another one, so a bare prefix
        // comparison would fail here.
        QTest::newRow("sibling prefix") << "/srv/Photos2/2024/March/a.jpg" << false;
        QTest::newRow("parent") << "/srv/2024/March/a.jpg" << false;
    }

    void files_in_the_output_structure()
    {
        QFETCH(QString, path);
        QFETCH(bool, sorted);
        // The root ends in a slash here and the rows' paths do not, so the answer must not depend
        // on it.
        QCOMPARE(_path_is_in_sort_output_folder(QStringLiteral("/srv/Photos/"), path), sorted);
    }

    void pairs_in_a_folders_own_path()
    {
        QCOMPARE(_sort_year_month_example_in_path("/srv/Archive/2019/May/Trip"), QStringLiteral("/srv/Archive/2019/May"));
        // The first pair wins over 2020/June, and blanks around the whole path are dropped.
        QCOMPARE(_sort_year_month_example_in_path(" /srv/2019/May/2020/June "), QStringLiteral("/srv/2019/May"));
        // Blanks inside the path stay in the answer, so it still names the folder as it is on
        // disk.
        QCOMPARE(_sort_year_month_example_in_path("/srv/ 2019 /may"), QStringLiteral("/srv/ 2019 /may"));
        QCOMPARE(_sort_year_month_example_in_path("/srv/Archive/2019"), QString());
        QCOMPARE(_sort_year_month_example_in_path(""), QString());
    }

    void existing_structures_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("compress_example");
        QTest::addColumn<QString>("sort_example");

        // A pair directly below the library is the sort's own layout, so it gives a compress
        // example but no sort warning.
        QTest::newRow("sort output only") << QStringList{"Photos/2020/March", "Photos/Trips"} << "Photos"
                                          << "Photos/2020/March" << "";
        QTest::newRow("deeper pair") << QStringList{"Photos/Old/2018/June"} << "Photos"
                                     << "Photos/Old/2018/June" << "Photos/Old/2018/June";
        // The warning search passes over 2020/March but still goes down through 2020 to find
        // 2011/June.
        QTest::newRow("output then deeper") << QStringList{"Photos/2020/March", "Photos/2020/X/2011/June"} << "Photos"
                                            << "Photos/2020/March" << "Photos/2020/X/2011/June";
        // The library itself supplies the year, so March directly below it already completes a
        // pair.
        QTest::newRow("library is a year") << QStringList{"2021/March"} << "2021" << "2021/March" << "2021/March";
        // The pair comes from the library's own path; nothing below it matches.
        QTest::newRow("library inside a month") << QStringList{"Photos/2019/May/Trip"} << "Photos/2019/May"
                                                << "Photos/2019/May" << "Photos/2019/May";
        QTest::newRow("recycle bin") << QStringList{"Photos/$RECYCLE.BIN/2018/June", "Photos/a/Recycled/2018/June"}
                                     << "Photos" << "" << "";
        QTest::newRow("nothing") << QStringList{"Photos/2020/Mar", "Photos/Trip/05"} << "Photos" << "" << "";
        QTest::newRow("missing library") << QStringList{} << "Gone" << "" << "";
    }

    void existing_structures()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, library);
        QFETCH(QString, compress_example);
        QFETCH(QString, sort_example);
        QTemporaryDir dir;
        const QString base = make_tree(dir, folders);
        // An empty expectation has to stay empty; joining it would give the base folder and a
        // slash.
        const auto full = [&](const QString &rel) { return rel.isEmpty() ? QString() : base + '/' + rel; };
        QCOMPARE(_folder_sorted_structure_example(full(library)), full(compress_example));
        QCOMPARE(_folder_sort_warning_structure_example(full(library) + "/"), full(sort_example));
    }

    // A folder reached again under another name (a bind mount) is walked
    // once; a year folder met first under another name still shows its months.
    void folder_reached_twice_data()
    {
        QTest::addColumn<QString>("source");  // below Photos, "" for Photos itself
        QTest::addColumn<QString>("mount_at");
        QTest::newRow("year folder mounted before itself") << "2020" << "0in";
        // Walking the mount as well could report a/loop/2020/March, a deeper pair that is only the
        // library's own output seen again.
        QTest::newRow("library below itself") << "" << "a/loop";
        // "0ld" starts with a zero and so sorts before "Old". It is no year name, so June below it
        // makes no pair there.
        QTest::newRow("deeper year mounted before itself") << "Old/2018" << "0ld";
    }
    void folder_reached_twice()
    {
        QFETCH(QString, source);
        QFETCH(QString, mount_at);
        QTemporaryDir dir;
        // The mount point is created with the tree because a bind mount needs an existing target.
        const QString base = make_tree(dir, {"Photos/2020/March", "Photos/Old/2018/June", "Photos/" + mount_at});
        const QString photos = base + "/Photos";
        const tidyfold::testing::BindMount mount(source.isEmpty() ? photos : photos + "/" + source,
                                                 photos + "/" + mount_at);
        if (!mount.mounted())
            QSKIP(qPrintable(mount.why_not()));
        QCOMPARE(_folder_sorted_structure_example(photos), photos + "/2020/March");
        QCOMPARE(_folder_sort_warning_structure_example(photos), photos + "/Old/2018/June");
    }

    void links_to_folders_count_but_are_not_entered()
    {
        QTemporaryDir dir;
        // Elsewhere and Target lie beside Photos, so only a link can lead to them from the
        // library.
        const QString base = make_tree(dir, {"Photos/2019", "Elsewhere/2010/July", "Target"});
        // A link named like a month counts as the month folder of its year...
        QVERIFY(QFile::link(base + "/Target", base + "/Photos/2019/august"));
        // The link sits at Photos/2019/august, the sort's own layout, hence no warning.
        QCOMPARE(_folder_sort_warning_structure_example(base + "/Photos"), QString());
        QCOMPARE(_folder_sorted_structure_example(base + "/Photos"), base + "/Photos/2019/august");
        // ...but a linked folder is never walked into.
        QVERIFY(QFile::link(base + "/Elsewhere", base + "/Photos/Elsewhere"));
        // Entering the link would turn up Photos/Elsewhere/2010/July as a deeper pair.
        QCOMPARE(_folder_sort_warning_structure_example(base + "/Photos"), QString());
    }
};

// Q_OBJECT stands in a .cpp file here, so the .moc include below has to follow the class.
TIDYFOLD_TEST_CLASS(YearMonthStructureTest);
#include "test_year_month_structure.moc"
