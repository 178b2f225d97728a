// The similar results' rules without widgets: regrouping after deletions, the
// keep-only-best targets, the viewer's start position, navigation and marks.
#include "dupsim/similar_results.h"
#include "dupsim/similar_viewer_model.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tidyfold;

namespace {

// QTemporaryDir deletes its directory when it goes out of scope, so the files live as long as this
// object. Each test makes its own, and the same short names can be used again without clashing.
struct Files {
    QTemporaryDir dir;
    // Creates the named files (in the order given) and returns their paths.
    QStringList make(const QStringList &names)
    {
        QStringList out;
        for (const QString &n : names) {
            QFile f(dir.filePath(n));
            f.open(QIODevice::WriteOnly);
            f.write("x");
            out << f.fileName();
        }
        return out;
    }
    // Only builds the path and creates no file, so it also serves for names that were never made
    // or are already removed.
    QString p(const QString &name) const { return dir.filePath(name); }
};

}  // namespace

// The class has Q_OBJECT inside a .cpp file, which is why the .moc is included at the end. Qt Test
// runs the private slots in turn; a slot ending in _data fills the rows for the slot of the same
// name without that ending.
class TestSimilarResults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rebuild_moves_marks_bests_and_the_shown_image()
    {
        Files f;
        f.make({"a1", "a2", "b1", "b2", "b3", "c1", "c2"});
        SimilarState s;
        s.similar_groups = {{f.p("a1"), f.p("a2")}, {f.p("b1"), f.p("b2"), f.p("b3")}, {f.p("c1"), f.p("c2")}};
        // The best of the last group is its second member, so a rebuild that simply fell back to
        // the first member would be noticed.
        s.similar_group_best_paths = {f.p("a1"), f.p("b1"), f.p("c2")};
        // b1 has the top score but is deleted below. That leaves 3.0 for b3 against 1.0 for b2, so
        // score and list order point to different files.
        s.similar_scores = {{f.p("b1"), 5.0}, {f.p("b2"), 1.0}, {f.p("b3"), 3.0}};
        // Marks are keyed by group index, not by path, so they have to be renumbered whenever an
        // earlier group disappears.
        s.sim_group_selected_paths = {{1, {f.p("b2")}}, {2, {f.p("c1")}}};
        s.sim_active_group_index = 1;
        // a2 goes (group 0 drops), b1 (the best of group 1) goes.
        const SimilarRebuild r = rebuild_similar_state(s, {f.p("a2"), f.p("b1")}, f.p("c2"));
        QCOMPARE(s.similar_groups, (QList<QStringList>{{f.p("b2"), f.p("b3")}, {f.p("c1"), f.p("c2")}}));
        // The new best of the old group 1 is the remaining member with the higher kept score.
        QCOMPARE(s.similar_group_best_paths, (QStringList{f.p("b3"), f.p("c2")}));
        // With group 0 reduced to one file and dropped, the old indexes 1 and 2 become 0 and 1.
        // The marks must move along, or b2 would be marked in the group of c1.
        QCOMPARE(s.sim_group_selected_paths, (SimilarMarks{{0, {f.p("b2")}}, {1, {f.p("c1")}}}));
        // The active index is cleared rather than renumbered, even though the old group 1 lives on
        // as group 0.
        QVERIFY(!s.sim_active_group_index);
        // The preferred group follows the shown path, not the old active index: c2 was in group 2,
        // which is now group 1.
        QCOMPARE(r.preferred_group, std::optional<int>(1));
        QCOMPARE(r.current_path, f.p("c2"));
    }

    void rebuild_drops_files_gone_outside()
    {
        Files f;
        f.make({"a1", "a2", "a3"});
        SimilarState s;
        s.similar_groups = {{f.p("a1"), f.p("a2"), f.p("a3")}};
        s.similar_group_best_paths = {f.p("a1")};
        // Removed on disk only; the state still lists a3 until the rebuild below.
        QFile::remove(f.p("a3"));
        QCOMPARE(missing_similar_paths(s), QSet<QString>{f.p("a3")});
        const SimilarRebuild r = rebuild_similar_state(s, missing_similar_paths(s), f.p("a3"));
        QCOMPARE(s.similar_groups, (QList<QStringList>{{f.p("a1"), f.p("a2")}}));
        // The shown image itself is gone, so the rebuild offers neither a group nor a path,
        // although a group with two files remains.
        QVERIFY(!r.preferred_group);
        QVERIFY(r.current_path.isEmpty());
    }

    void suggest_best_uses_stored_then_kept_scores()
    {
        Files f;
        f.make({"a", "b", "c"});
        SimilarState s;
        // The second entry names a path that is in no group, to show that a stored best counts
        // only if it is a member of the group asked about.
        s.similar_group_best_paths = {f.p("b"), f.p("gone")};
        // b has no score on purpose: when b is suggested, it can only come from the stored best
        // paths.
        s.similar_scores = {{f.p("a"), 1.0}, {f.p("c"), 2.0}};
        const QStringList g{f.p("a"), f.p("b"), f.p("c")};
        QCOMPARE(_suggest_best(s, g, 0), f.p("b"));
        QCOMPARE(_suggest_best(s, g, 1), f.p("c"));  // the stored one is not a member
        // Without a group index no stored best applies, so the scores decide: 2.0 for c beats 1.0
        // for a.
        QCOMPARE(_suggest_best(s, g), f.p("c"));
        s.similar_scores.clear();
        QCOMPARE(_suggest_best(s, g), f.p("a"));  // ties keep the first
    }

    void marks_count_and_collect_existing_members_once()
    {
        Files f;
        f.make({"a1", "a2", "b1", "b2"});
        SimilarState s;
        s.similar_groups = {{f.p("a1"), f.p("a2")}, {f.p("b1"), f.p("b2")}};
        // Four marks are stored, but b1 sits under group 0 where it does not belong, so three
        // count: a1 and a2 in group 0, b2 in group 1.
        s.sim_group_selected_paths = {{0, {f.p("a1"), f.p("a2"), f.p("b1")}}, {1, {f.p("b2")}}};
        QCOMPARE(_similar_selected_total(s), 3);  // b1 is not a member of group 0
        QFile::remove(f.p("a2"));
        // The count looks at the disk again, so the removed a2 drops out although it was still
        // marked when the file went.
        QCOMPARE(_similar_selected_total(s), 2);
        QCOMPARE(collect_marked_paths(s), (QStringList{f.p("a1"), f.p("b2")}));
        // The mark of the missing file is gone from the state as well, so the calls above do more
        // than read it.
        QVERIFY(!s.sim_group_selected_paths.value(0).contains(f.p("a2")));
        // Storing an empty set removes the key. The other tests rely on this when they take a
        // missing key to mean a group without marks.
        store_group_marks(s, 1, {});
        QVERIFY(!s.sim_group_selected_paths.contains(1));
    }

    void keep_only_best_targets_data()
    {
        // The rows use bare names, and the test turns them into paths. The files in "gone" are
        // created first and then removed, while the groups keep listing them.
        QTest::addColumn<QList<QStringList>>("groups");
        QTest::addColumn<QStringList>("bests");
        QTest::addColumn<QStringList>("gone");
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<int>("affected");
        QTest::newRow("three groups of 4, 2 and 3")
            << QList<QStringList>{{"a1", "a2", "a3", "a4"}, {"b1", "b2"}, {"c1", "c2", "c3"}}
            << QStringList{"a2", "b1", "c3"} << QStringList{}
            << QStringList{"a1", "a3", "a4", "b2", "c1", "c2"} << 3;
        // Group 0 has only a1 left and is skipped. In group 1 the stored best b1 is gone, so with
        // no scores the first remaining file, b2, is kept and b3 is the one target.
        QTest::newRow("groups of fewer than two existing files are skipped")
            << QList<QStringList>{{"a1", "a2"}, {"b1", "b2", "b3"}} << QStringList{"a1", "b1"}
            << QStringList{"a2", "b1"} << QStringList{"b3"} << 1;
        QTest::newRow("nothing left to delete")
            << QList<QStringList>{{"a1", "a2"}} << QStringList{"a1"} << QStringList{"a2"} << QStringList{} << 0;
        // A file in two groups: the best of the first is never taken by the second.
        QTest::newRow("a best is never an extra of another group")
            << QList<QStringList>{{"a1", "x"}, {"x", "b1", "b2"}} << QStringList{"x", "b1"} << QStringList{}
            << QStringList{"a1", "b2"} << 2;
        // x is listed as a target once, yet both groups lose a file by it, so two groups count as
        // affected.
        QTest::newRow("a shared extra is taken once")
            << QList<QStringList>{{"a1", "x"}, {"b1", "x"}} << QStringList{"a1", "b1"} << QStringList{}
            << QStringList{"x"} << 2;
    }
    void keep_only_best_targets()
    {
        QFETCH(QList<QStringList>, groups);
        QFETCH(QStringList, bests);
        QFETCH(QStringList, gone);
        QFETCH(QStringList, targets);
        QFETCH(int, affected);
        Files f;
        SimilarState s;
        // A set, because a name may stand in two groups and needs only one file. Its order is
        // arbitrary, which does no harm since the files are only checked for existence.
        QSet<QString> names;
        for (const QStringList &g : groups) {
            QStringList paths;
            for (const QString &n : g) {
                names.insert(n);
                paths << f.p(n);
            }
            s.similar_groups << paths;
        }
        f.make(QStringList(names.begin(), names.end()));
        for (const QString &n : gone)
            QFile::remove(f.p(n));
        for (const QString &b : bests)
            s.similar_group_best_paths << f.p(b);
        // The namespace is needed: inside the class the plain name would find this test slot,
        // which hides the free function.
        const KeepBestTargets t = tidyfold::keep_only_best_targets(s);
        QStringList expected;
        for (const QString &n : targets)
            expected << f.p(n);
        // Compares lists, so the order counts too: group by group, and within a group in member
        // order.
        QCOMPARE(t.targets, expected);
        QCOMPARE(t.groups_affected, affected);
    }

    void initial_popup_index()
    {
        SimilarState s;
        s.similar_groups = {{"a", "b", "c"}, {"d", "e", "f"}, {}};
        s.sim_active_group_index = 0;
        s.sim_carousel_index = 2;
        // The marks of group 1 are written as f, e while the group lists e before f. The expected
        // index 1 is e, so "first" follows the group's order and not the marks.
        s.sim_group_selected_paths = {{0, {"b"}}, {1, {"f", "e"}}};
        // Group 0 is the active one, so the carousel's index 2 wins over the marked b at index 1.
        QCOMPARE(_initial_sim_popup_index(s, 0), 2);  // the carousel's image
        QCOMPARE(_initial_sim_popup_index(s, 1), 1);  // the first marked member
        QCOMPARE(_initial_sim_popup_index(s, 2), 0);  // empty group
        QCOMPARE(_initial_sim_popup_index(s, 7), 0);  // out of range
        // Index 5 is beyond the three members, so the carousel is ignored and the marked b at
        // index 1 is used.
        s.sim_carousel_index = 5;
        QCOMPARE(_initial_sim_popup_index(s, 0), 1);
    }

    void viewer_navigation_data()
    {
        // Groups (sizes; 0 = empty), start group and item, the steps, the end position.
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<int>("start_group");
        QTest::addColumn<int>("start_item");
        // One character for each step: < and > go to the previous and next image, P and N jump to
        // the previous and next group.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("end_group");
        QTest::addColumn<int>("end_item");
        QTest::newRow("next crosses into the next group at its first image") << QList<int>{2, 3} << 0 << 1 << ">" << 1 << 0;
        QTest::newRow("prev crosses back at the last image") << QList<int>{2, 3} << 1 << 0 << "<" << 0 << 1;
        QTest::newRow("no wrap at the ends") << QList<int>{2, 3} << 0 << 0 << "<P" << 0 << 0;
        QTest::newRow("no wrap at the far end") << QList<int>{2, 3} << 1 << 2 << ">N" << 1 << 2;
        QTest::newRow("empty groups are skipped") << QList<int>{2, 0, 0, 2} << 0 << 1 << ">" << 3 << 0;
        // A jump back opens the group at its first image when nothing is marked, whereas "<"
        // across the same border would land on the last one.
        QTest::newRow("group jumps skip empty groups") << QList<int>{2, 0, 2} << 2 << 1 << "P" << 0 << 0;
    }
    void viewer_navigation()
    {
        QFETCH(QList<int>, sizes);
        QFETCH(int, start_group);
        QFETCH(int, start_item);
        QFETCH(QString, steps);
        QFETCH(int, end_group);
        QFETCH(int, end_item);
        SimilarState s;
        for (int g = 0; g < sizes.size(); ++g) {
            QStringList group;
            for (int i = 0; i < sizes[g]; ++i)
                group << QStringLiteral("g%1_%2").arg(g).arg(i);
            s.similar_groups << group;
        }
        SimilarViewerModel m(s, start_group);
        // The constructor is given only the group, so the start image is set by hand.
        m.item_idx = start_item;
        for (const QChar c : steps) {
            if (c == '<') m.on_prev();
            if (c == '>') m.on_next();
            if (c == 'P') m.on_prev_group();
            if (c == 'N') m.on_next_group();
        }
        QCOMPARE(m.group_idx, end_group);
        QCOMPARE(m.item_idx, end_item);
    }

    void viewer_edges_and_group_start()
    {
        SimilarState s;
        s.similar_groups = {{"a", "b"}, {"c", "d", "e"}, {"f", "g"}};
        s.sim_active_group_index = 1;
        s.sim_carousel_index = 2;
        s.sim_group_selected_paths = {{2, {"g"}}};
        SimilarViewerModel m(s, 0);
        QVERIFY(!m.has_prev_item());
        QVERIFY(m.has_next_item());
        m.on_next_group();  // the tab's active group opens at the carousel's image
        QCOMPARE(m.item_idx, 2);
        m.on_next();  // an image step lands on the first image of the next group
        QCOMPARE(m.group_idx, 2);
        QCOMPARE(m.item_idx, 0);
        // Goes back and forth so that group 2 is now entered by a jump. The step above ignored the
        // mark on g, the jump has to honour it.
        m.on_prev_group();
        m.on_next_group();  // a group jump starts at the first marked image
        QCOMPARE(m.item_idx, 1);
        QVERIFY(m.settle());
        QVERIFY(!m.has_next_item());
    }

    void viewer_survives_groups_shrinking_while_open()
    {
        SimilarState s;
        s.similar_groups = {{"a", "b"}, {"c", "d", "e"}};
        SimilarViewerModel m(s, 1);
        m.item_idx = 2;
        QVERIFY(m.settle());
        // The list is replaced without telling the model, whose group index 1 now points past the
        // single group. The calls below must refuse instead of indexing with it.
        s.similar_groups = {{"c", "d"}};  // a new scan result arrived meanwhile
        QVERIFY(!m.group_in_range());
        QVERIFY(!m.on_next());
        QVERIFY(!m.on_prev());
        QVERIFY(!m.has_prev_item());
        QCOMPARE(m.on_keep_only_current(), SimilarViewerModel::KeepOnly::Nothing);
        m.on_toggle_selected(true);
        QVERIFY(s.sim_group_selected_paths.isEmpty());
        // The item index is still 2 from before, while the group now has two images, so settling
        // cuts it to 1, which is d.
        m.group_idx = 0;
        QVERIFY(m.settle());  // the position is clamped to the smaller group
        QCOMPARE(m.path, QStringLiteral("d"));
    }

    void viewer_marks_and_keep_only()
    {
        Files f;
        f.make({"a1", "a2", "b1", "b2", "b3", "b4"});
        SimilarState s;
        s.similar_groups = {{f.p("a1"), f.p("a2")}, {f.p("b1"), f.p("b2"), f.p("b3"), f.p("b4")}};
        SimilarViewerModel m(s, 0);
        QVERIFY(m.settle());
        m.on_toggle_selected(true);
        QCOMPARE(s.sim_group_selected_paths.value(0), QSet<QString>{f.p("a1")});
        m.on_toggle_selected(false);
        QVERIFY(!s.sim_group_selected_paths.contains(0));  // an emptied set goes
        // Marks all of the group but the current image, here a2, and moves on because another
        // group follows.
        QCOMPARE(m.on_keep_only_current(), SimilarViewerModel::KeepOnly::Moved);
        QCOMPARE(s.sim_group_selected_paths.value(0), QSet<QString>{f.p("a2")});
        QCOMPARE(m.group_idx, 1);
        QVERIFY(m.settle());
        QFile::remove(f.p("b4"));  // gone outside the program: never marked
        // The current image carries a mark of its own. Keep-only must replace the set, not add to
        // it, or the image to be kept would stay marked.
        s.sim_group_selected_paths[1] = {f.p("b1")};
        // This is the last group, so there is nowhere to move and the answer is Close; the marks
        // are stored all the same.
        QCOMPARE(m.on_keep_only_current(), SimilarViewerModel::KeepOnly::Close);
        QCOMPARE(s.sim_group_selected_paths.value(1), (QSet<QString>{f.p("b2"), f.p("b3")}));
    }
};

TIDYFOLD_TEST_CLASS(TestSimilarResults);
#include "test_similar_results.moc"
