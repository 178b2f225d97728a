// Reference people and photos: naming, the current person, readiness, the
// rebuild of fused features, removing photos, and the analysis of chosen photos.
#include "people/fake_face_engines.h"
#include "people/people_references.h"
#include "support/test_main.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tidyfold;
using tidyfold::testing::fake_feature;
using tidyfold::testing::FakeFaceEngines;

// Each case that needs a PeopleReferences builds its own, so no numbering or selection carries
// over and the cases can run in any order.
class PeopleReferencesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // New names come from a counter, not from the number of people: with Person 1 gone one person
    // is left, yet the next is Person 3. The counter starts again only once nobody is left.
    void people_are_numbered_until_the_last_one_goes()
    {
        PeopleReferences refs;
        QCOMPARE(refs.add_person(), QStringLiteral("Person 1"));
        QCOMPARE(refs.add_person(), QStringLiteral("Person 2"));
        QCOMPARE(*refs.people_selected_profile_id, QStringLiteral("Person 2"));
        refs.remove_person(QStringLiteral("Person 1"));
        QCOMPARE(*refs.people_selected_profile_id, QStringLiteral("Person 2"));
        QCOMPARE(refs.add_person(), QStringLiteral("Person 3"));
        refs.remove_person(QStringLiteral("Person 2"));
        refs.remove_person(QStringLiteral("Person 3"));
        QVERIFY(!refs.people_selected_profile_id);
        QCOMPARE(refs.add_person(), QStringLiteral("Person 1"));

        // An id that no profile has does not yield null while people remain. The lookup falls back
        // to the remaining profile and writes its id into the selection, so this getter can change
        // state.
        refs.people_selected_profile_id = QStringLiteral("nobody");
        QCOMPARE(refs._current_people_profile()->id, QStringLiteral("Person 1"));
        QCOMPARE(*refs.people_selected_profile_id, QStringLiteral("Person 1"));
        refs.clear_all();
        QVERIFY(!refs._current_people_profile());
        QVERIFY(!refs.people_selected_profile_id);
        QCOMPARE(refs._people_profile_counter, 0);
    }

    void the_rebuild_fuses_each_person_and_needs_every_person_ready()
    {
        PeopleReferences refs;
        // With no people at all the answer is not ready, although no person is missing a photo.
        QVERIFY(!refs._people_profiles_ready_for_scan());
        refs.add_person();
        // Entries go to the current person, here the one added last, so no id is passed.
        refs.add_entries({{QStringLiteral("/a.jpg"), 1, fake_feature(3), 2}, {QStringLiteral("/b.jpg"), 1, fake_feature(3), 4}});
        refs.add_person();
        refs._sync_people_reference_features();
        QCOMPARE(refs.people_reference_entries.size(), 2);
        // Features are kept per person, not per photo: the two photos of Person 1 fuse into one,
        // and Person 2, without photos, adds none.
        QCOMPARE(refs.people_reference_features.size(), std::size_t(1));
        QVERIFY(!refs._people_profiles_ready_for_scan());  // Person 2 has no photo
        QCOMPARE(refs.reference_names(), QStringList{QStringLiteral("Person 1")});
        refs.add_entries({{QStringLiteral("/c.jpg"), 1, fake_feature(7), 1}});
        // A name of nothing but spaces counts as missing; the rebuild puts a numbered name back.
        refs.people_reference_profiles[1].name = QStringLiteral("   ");
        refs._sync_people_reference_features();
        QVERIFY(refs._people_profiles_ready_for_scan());
        QCOMPARE(refs.people_reference_profiles[1].name, QStringLiteral("Person 2"));
        QCOMPARE(refs._all_people_reference_photo_paths(), (QStringList{"/a.jpg", "/b.jpg", "/c.jpg"}));

        // Without the runtime nobody with photos is ready; the photos stay.
        refs.ensure_runtime = [] { throw std::runtime_error("no runtime"); };
        // The exception must not leave this call. The features of the earlier rebuild are dropped
        // rather than kept, which is what turns readiness off again.
        refs._sync_people_reference_features();
        QVERIFY(!refs._people_profiles_ready_for_scan());
        QVERIFY(refs.people_reference_features.empty());
        QCOMPARE(refs.people_reference_entries.size(), 3);
    }

    void removing_the_last_photo_removes_the_person()
    {
        PeopleReferences refs;
        refs.add_person();
        refs.add_entries({{QStringLiteral("/a.jpg"), 1, fake_feature(1), 1}});
        // The result is the number of photos removed, so a path that nobody holds gives 0 and
        // leaves the people as they were.
        QCOMPARE(refs.remove_photos({QStringLiteral("/other.jpg")}), 0);
        QCOMPARE(refs.people_reference_profiles.size(), 1);
        QCOMPARE(refs.remove_photos({QStringLiteral("/a.jpg")}), 1);
        QVERIFY(refs.people_reference_profiles.isEmpty());
        QVERIFY(!refs.people_selected_profile_id);
        QCOMPARE(refs._people_profile_counter, 0);
    }

    void chosen_photos_are_analysed()
    {
        QTemporaryDir dir;
        auto file = [&](const char *name, const QByteArray &content) {
            const QString path = dir.filePath(QString::fromLatin1(name));
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(content);
            return path;
        };
        const QString one = file("one.jpg", "IMG 10 10 1");
        const QString two = file("two.jpg", "IMG 10 10 1,2");
        const QString none = file("none.jpg", "IMG 10 10");
        // The id -1 stands for a face that yields no feature. Such a photo is listed with those
        // that have no face.
        const QString unusable = file("unusable.jpg", "IMG 10 10 -1");
        const QString broken = file("broken.tif", "garbage");
        const QString used = file("used.jpg", "IMG 10 10 5");

        PeopleReferences refs;
        refs.add_person();
        // This photo belongs to the first person while the second is current, so the check for
        // used photos has to look at all people.
        refs.add_entries({{used, 1, fake_feature(5), 1}});
        refs.add_person();
        FakeFaceEngines engines;
        // `one` is passed twice: the first is added and the second lands in already_used, so paths
        // accepted earlier in the same call count as used too.
        const PeopleReferenceAnalysis a = refs.analyse_photos(engines, {one, two, none, unusable, broken, used, one});
        QCOMPARE(a.added.size(), 1);
        QCOMPARE(a.added[0].path, one);
        QCOMPARE(a.added[0].face_count, 1);
        QCOMPARE(a.added[0].feature_variant_count, 1);
        QCOMPARE(a.multi_face, QStringList{two});
        // Three causes share this list, in input order: no face, a face without a feature, and a
        // file that cannot be decoded.
        QCOMPARE(a.no_face, (QStringList{none, unusable, broken}));
        QCOMPARE(a.already_used, (QStringList{used, one}));
    }

    void warnings_name_up_to_five_photos()
    {
        // Five and six paths lie on either side of the limit on examples.
        QStringList five, six;
        for (int i = 1; i <= 6; ++i) {
            if (i <= 5)
                five << QStringLiteral("/x/p%1.jpg").arg(i);
            six << QStringLiteral("/x/p%1.jpg").arg(i);
        }
        const QString head = QStringLiteral(
            " photo(s) had more than one face, so they were skipped. Use reference photos with only one clear "
            "face.\n\nExamples: p1.jpg, p2.jpg, p3.jpg, p4.jpg, p5.jpg");
        QCOMPARE(_people_multi_face_warning(five), QStringLiteral("5") + head);
        // The count is the full 6, but only five file names follow, without their folder, and the
        // dots stand for the rest.
        QCOMPARE(_people_multi_face_warning(six), QStringLiteral("6") + head + QStringLiteral(", ..."));
        QCOMPARE(_people_no_face_warning({QStringLiteral("a"), QStringLiteral("b")}),
                 QStringLiteral("No detectable usable face was found in 2 photo(s). They were skipped."));
    }
};

TIDYFOLD_TEST_CLASS(PeopleReferencesTest);
#include "test_people_references.moc"
