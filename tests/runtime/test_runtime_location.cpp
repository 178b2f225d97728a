/*
 * Checks which of several candidate folders the runtime takes as its additional-features root, and
 * how that choice shows in the component search path, module availability, the readiness list, the
 * status text and the diagnostic report. A test creates a RuntimeSandbox, puts state files,
 * components or models below bases such as pd1, pd2 and machine, and then calls the runtime
 * functions on that layout. Environment variables, search path and build kind are state outside
 * the test object, so a test sets the ones it relies on before the call it checks.
 */
#include "runtime/component_loading.h"
#include "runtime/runtime_status.h"
#include "runtime_sandbox.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTest>

using tidyfold::testing::RuntimeSandbox;
using tidyfold::testing::write_file;
namespace rt = tidyfold::runtime;

namespace {

// Writes the five payload items (components as folders, models as files).
void make_payload(const QString &root, bool detector = true, bool recognizer = true)
{
    QDir().mkpath(rt::component_path_of(root, rt::_vision_module_name()));
    QDir().mkpath(rt::component_path_of(root, rt::_array_module_name()));
    QDir().mkpath(rt::native_library_folder_of(root));
    // The model files hold a single letter, so the payload checks here can only depend on the
    // files being present, not on a usable model. Passing false leaves a root that lacks just that
    // model.
    if (detector)
        write_file(rt::people_model_path_of(root, rt::FACE_DETECTION_MODEL), "d");
    if (recognizer)
        write_file(rt::people_model_path_of(root, rt::FACE_RECOGNITION_MODEL), "r");
}

}  // namespace

// Qt Test runs each private slot as a test. A slot ending in _data is not run itself: it fills the
// table for the slot of the same name, which then runs once per row.
class RuntimeLocationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The candidates column counts distinct roots, with the machine folder as the last one. Two
    // different variables therefore give 3, and variables that collapse into one folder, or a
    // blank one, give 2.
    void root_selection_data()
    {
        QTest::addColumn<QString>("program_data");  // "@" is the sandbox
        QTest::addColumn<QString>("all_users");
        QTest::addColumn<QStringList>("state_files");  // bases whose root has install-state.json
        QTest::addColumn<QStringList>("payloads");     // bases whose root is complete
        QTest::addColumn<int>("candidates");
        QTest::addColumn<QString>("selected");
        // The trailing slash must not produce a second candidate: pd1 and machine remain.
        QTest::newRow("both variables name one folder") << "@/pd1" << "@/pd1/" << QStringList{} << QStringList{} << 2 << "pd1";
        // Resolving the link shows the same folder twice. The spelling that came first, pd1, is
        // the one that has to survive.
        QTest::newRow("a link to the same folder") << "@/pd1" << "@/link" << QStringList{} << QStringList{} << 2 << "pd1";
        // A value made of spaces counts as unset, so pd2 moves up to first place.
        QTest::newRow("blank ProgramData") << "   " << "@/pd2" << QStringList{} << QStringList{} << 2 << "pd2";
        QTest::newRow("letter case is another folder") << "@/pd1" << "@/PD1" << QStringList{} << QStringList{} << 3 << "pd1";
        // pd1 holds nothing but the state file while machine has the full payload, and pd1 still
        // wins.
        QTest::newRow("state file outranks a later complete root")
            << "@/pd1" << "@/pd2" << QStringList{"pd1"} << QStringList{"machine"} << 3 << "pd1";
        // Without a state file the candidate order decides among complete roots: pd1 is empty and
        // passed over, and pd2 comes before machine.
        QTest::newRow("first complete root without a state file")
            << "@/pd1" << "@/pd2" << QStringList{} << QStringList{"pd2", "machine"} << 3 << "pd2";
        // The slash in "pd2/" is this table's mark for creating install-state.json as a folder.
        // pd1 is complete and comes earlier, yet pd2 wins, so all candidates are searched for a
        // state entry before a payload counts.
        QTest::newRow("a folder named install-state.json counts")
            << "@/pd1" << "@/pd2" << QStringList{"pd2/"} << QStringList{"pd1"} << 3 << "pd2";
        QTest::newRow("nothing installed: the first candidate")
            << "@/pd1" << "@/pd2" << QStringList{} << QStringList{} << 3 << "pd1";
    }
    // Builds the row's layout on disk, then checks the candidate count, the chosen root and the
    // two paths derived from that root.
    void root_selection()
    {
        QFETCH(QString, program_data);
        QFETCH(QString, all_users);
        QFETCH(QStringList, state_files);
        QFETCH(QStringList, payloads);
        QFETCH(int, candidates);
        QFETCH(QString, selected);
        RuntimeSandbox box;
        // pd1 has to exist for the link to lead anywhere. In the link row the additional_features
        // folder below it does not exist yet, so duplicates must be recognised even for a root
        // that is still to be created.
        QDir().mkpath(box.path("pd1/Tidyfold"));
        QFile::link(box.path("pd1"), box.path("link"));
        RuntimeSandbox::set_env("ProgramData", program_data.replace("@", box.path()));
        RuntimeSandbox::set_env("ALLUSERSPROFILE", all_users.replace("@", box.path()));
        for (const QString &base : state_files) {
            // remove() edits the string in place, so it works on a copy and base keeps its slash
            // for the test that follows. For "pd2/" the path lies in the root of pd2.
            const QString state = box.root(QString(base).remove('/')) + "/install-state.json";
            if (base.endsWith('/'))
                QDir().mkpath(state);
            else
                write_file(state, "{}");
        }
        for (const QString &base : payloads)
            make_payload(box.root(base));

        QCOMPARE(rt::_iter_additional_features_roots().size(), candidates);
        const QString root = rt::_additional_features_root();
        // cleanPath() tidies slashes but does not follow links, so this compares the spelling of
        // the root and would notice "link" being returned in place of "pd1".
        QCOMPARE(QDir::cleanPath(root), QDir::cleanPath(box.root(selected)));
        QCOMPARE(rt::_additional_features_install_state_path(), QDir(root).filePath("install-state.json"));
        QCOMPARE(rt::_additional_features_library_root(), QDir(root).filePath("components"));
    }

    // Starts with four of the five items, adds the detector model as the fifth, then swaps the
    // native library folder for a file.
    void payload_needs_all_five_items()
    {
        RuntimeSandbox box;
        const QString root = box.root("pd1");
        make_payload(root, false, true);
        QVERIFY(!rt::_additional_features_root_has_payload(root));
        write_file(rt::people_model_path_of(root, rt::FACE_DETECTION_MODEL), "d");
        QVERIFY(rt::_additional_features_root_has_payload(root));
        // A file bearing a component folder's name counts as that folder.
        QDir(rt::native_library_folder_of(root)).removeRecursively();
        // The folder had to go first because a file cannot be created at a path that a folder
        // occupies.
        write_file(rt::native_library_folder_of(root), "");
        QVERIFY(rt::_additional_features_root_has_payload(root));
    }

    void activation_is_repeatable_and_follows_the_selected_root()
    {
        RuntimeSandbox box;
        // Gives the search path a known content, so the exact comparisons below do not depend on
        // entries from an earlier test.
        rt::set_component_search_path({"/program/own"});
        // Only pd2 is complete, so it is selected although pd1 comes first in the candidate order.
        make_payload(box.root("pd2"));
        rt::_activate_additional_feature_runtime_paths();
        const QStringList first = rt::component_search_path();
        // The feature root and its components folder go in front of the program's own entry, which
        // lets installed components take precedence.
        QCOMPARE(first, (QStringList{box.root("pd2"), box.root("pd2") + "/components", "/program/own"}));
        // A second activation with the same root must neither add the two entries again nor
        // reorder them.
        rt::_activate_additional_feature_runtime_paths();
        QCOMPARE(rt::component_search_path(), first);

        // An installation into the first candidate takes over at the next activation.
        make_payload(box.root("pd1"));
        write_file(box.root("pd1") + "/install-state.json", "{}");
        rt::_activate_additional_feature_runtime_paths();
        // The entries of pd2 are replaced, not pushed down, while the program's own entry stays
        // last.
        QCOMPARE(rt::component_search_path(),
                 (QStringList{box.root("pd1"), box.root("pd1") + "/components", "/program/own"}));
        // Native library folders behave differently from the search path: pd2 stays registered
        // after the switch to pd1. They are compared by canonicalPath(), which is empty for a
        // missing folder, so the folders made by make_payload() must still exist here.
        const QStringList registered = rt::registered_native_library_dirs();
        QVERIFY(registered.contains(QDir(box.root("pd2") + "/components/native").canonicalPath()));
        QVERIFY(registered.contains(QDir(box.root("pd1") + "/components/native").canonicalPath()));
        QCOMPARE(registered.count(QDir(box.root("pd1") + "/components/native").canonicalPath()), 1);
    }

    // Both rows use the same files on disk; only the build kind decides whether the copy beside
    // the program counts.
    void availability_in_packaged_and_development_layouts_data()
    {
        QTest::addColumn<bool>("packaged");
        QTest::addColumn<bool>("available");
        QTest::newRow("packaged: only from the feature root") << true << false;
        QTest::newRow("development: the program's own copy") << false << true;
    }
    void availability_in_packaged_and_development_layouts()
    {
        QFETCH(bool, packaged);
        QFETCH(bool, available);
        RuntimeSandbox box;
        const QString own = box.path("app/components/") + rt::_vision_module_name();
        // The content is plain text, so availability has to be judged without loading the file. An
        // import is tried only in the packaged row, where this copy must be passed over.
        write_file(own + "/lib" + rt::_vision_module_name() + ".so", "not loaded here");
        rt::activate_runtime_at_startup(box.path("app"));
        // Set after the startup call, so the row's value applies to the availability check and the
        // import, not to the activation.
        tidyfold::set_build_kind_for_testing(packaged);
        QCOMPARE(rt::_additional_feature_module_available(rt::_vision_module_name()), available);
        if (!available) {
            try {
                rt::_import_optional_vision();
                QFAIL("loaded from outside the feature root");
            } catch (const std::exception &e) {
                // With nothing installed the first candidate is selected, which is why the message
                // names the components folder of pd1.
                QCOMPARE(QString::fromUtf8(e.what()),
                         rt::_vision_module_name() + " was not found in " + box.root("pd1") + "/components");
            }
        }
    }

    // The expected text lists missing items in a fixed order. The native library folder is not
    // created in any row and has no name in the text, although the payload check does require it.
    void missing_items_data()
    {
        QTest::addColumn<bool>("components");
        QTest::addColumn<QString>("models_in");  // "root", "program", "detector only", "broken link" or ""
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing installed")
            << false << "" << "tidyfold_vision, opencv_core, face detector model, face recognizer model";
        QTest::newRow("only the recognizer missing") << true << "detector only" << "face recognizer model";
        QTest::newRow("models beside the program count") << false << "program" << "tidyfold_vision, opencv_core";
        // The link itself is there but its target is not, so the existence check must follow
        // links.
        QTest::newRow("a broken link is a missing model") << true << "broken link" << "face recognizer model";
    }
    void missing_items()
    {
        QFETCH(bool, components);
        QFETCH(QString, models_in);
        QFETCH(QString, text);
        RuntimeSandbox box;
        const QString root = box.root("pd1");
        if (components) {
            QDir().mkpath(rt::component_path_of(root, rt::_vision_module_name()));
            QDir().mkpath(rt::component_path_of(root, rt::_array_module_name()));
        }
        const QString models = models_in == "program" ? box.path("app/models/people") : root + "/models/people";
        // Each non-empty value gets the detector model. The rows then differ in the recognizer:
        // present, absent, or a link to nothing.
        if (!models_in.isEmpty())
            write_file(models + "/" + rt::FACE_DETECTION_MODEL, "d");
        if (models_in == "root" || models_in == "program")
            write_file(models + "/" + rt::FACE_RECOGNITION_MODEL, "r");
        // A link that could not be created would leave the recognizer absent and yield the same
        // text, so its creation is verified.
        if (models_in == "broken link")
            QVERIFY(QFile::link(models + "/gone.onnx", models + "/" + rt::FACE_RECOGNITION_MODEL));
        // Checks the fallback path directly, since the readiness text shows only that a model was
        // found somewhere.
        if (models_in == "program")
            QCOMPARE(rt::_people_face_detector_model_path(), box.path("app/models/people/") + rt::FACE_DETECTION_MODEL);

        const rt::RuntimeReadiness readiness = rt::has_people_finder_runtime_dependencies();
        QVERIFY(!readiness.ok);
        QCOMPARE(readiness.text, text);
    }

    // A version is shown when one can be read; null, 0, an empty string and an unreadable file all
    // count as no version. The ready flag then chooses between Installed and the other two texts.
    void status_text_data()
    {
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QByteArray>("state");  // install-state.json; "-" for no file
        QTest::addColumn<QString>("text");
        QTest::newRow("version with blanks") << true << QByteArray(R"({"version": " 2.1 "})") << "Installed (v2.1)";
        // The three bytes before the brace are the UTF-8 byte-order mark, which has to be skipped
        // before parsing.
        QTest::newRow("byte-order mark") << true << QByteArray("\xEF\xBB\xBF{\"version\": \"1.0\"}") << "Installed (v1.0)";
        QTest::newRow("number version") << true << QByteArray(R"({"version": 3})") << "Installed (v3)";
        QTest::newRow("null version") << true << QByteArray(R"({"version": null})") << "Installed";
        QTest::newRow("zero version") << true << QByteArray(R"({"version": 0})") << "Installed";
        QTest::newRow("empty version") << true << QByteArray(R"({"version": ""})") << "Installed";
        QTest::newRow("no file") << true << QByteArray("-") << "Installed";
        // Valid JSON, but not an object, so it holds no version by key.
        QTest::newRow("array") << true << QByteArray(R"(["version", "1"])") << "Installed";
        // The closing brace of the object is missing; the parenthesis ends the raw string literal.
        QTest::newRow("broken JSON") << true << QByteArray(R"({"version": "1")") << "Installed";
        // The bytes FF and FE cannot occur in UTF-8 text.
        QTest::newRow("not UTF-8") << true << QByteArray("{\"version\": \"\xFF\xFE\"}") << "Installed";
        QTest::newRow("recorded but not ready") << false << QByteArray(R"({"version": "2.1"})") << "Incomplete install (v2.1)";
        // A state file without a version is not enough for "Incomplete install".
        QTest::newRow("not installed") << false << QByteArray(R"({"version": null})") << "Not installed";
    }
    void status_text()
    {
        QFETCH(bool, ready);
        QFETCH(QByteArray, state);
        QFETCH(QString, text);
        RuntimeSandbox box;
        if (state != "-")
            write_file(box.root("pd1") + "/install-state.json", state);
        // Loading must yield an object for every row, including the missing and the broken file,
        // so that the version lookup needs no special case.
        const auto record = rt::_load_additional_features_install_state();
        QVERIFY(record.is_object());
        QCOMPARE(rt::status_text_for(ready, rt::install_state_version_text(record)), text);
    }

    // Compares the whole report as text, so key order matters as well as values: keys are expected
    // in the order written here, not alphabetically, and install_state keeps the order of the
    // file.
    void diagnostic_report_of_an_empty_machine()
    {
        RuntimeSandbox box;
        // The state file alone makes pd2 the selected root, ahead of the empty pd1.
        write_file(box.root("pd2") + "/install-state.json", R"({"version": "2.1", "channel": "stable ü"})");
        const std::string text = rt::additional_features_diagnostic().dump(2, ' ', false);
        QString expected = R"JSON({
  "status": "Incomplete install (v2.1)",
  "runtime_ok": false,
  "missing_or_error": "tidyfold_vision, opencv_core, face detector model, face recognizer model",
  "selected_root": "@/pd2/Tidyfold/additional_features",
  "selected_state_path": "@/pd2/Tidyfold/additional_features/install-state.json",
  "programdata_env": "@/pd1",
  "allusersprofile_env": "@/pd2",
  "is_frozen_or_compiled": true,
  "install_state": {
    "version": "2.1",
    "channel": "stable ü"
  },
  "candidate_roots": [
    {
      "root": "@/pd1/Tidyfold/additional_features",
      "exists": false,
      "install_state": false,
      "vision_component": false,
      "array_component": false,
      "array_component_libs": false,
      "detector_model": false,
      "recognizer_model": false
    },
    {
      "root": "@/pd2/Tidyfold/additional_features",
      "exists": true,
      "install_state": true,
      "vision_component": false,
      "array_component": false,
      "array_component_libs": false,
      "detector_model": false,
      "recognizer_model": false
    },
    {
      "root": "@/machine/Tidyfold/additional_features",
      "exists": false,
      "install_state": false,
      "vision_component": false,
      "array_component": false,
      "array_component_libs": false,
      "detector_model": false,
      "recognizer_model": false
    }
  ],
  "search_path_head": [
    "@/pd2/Tidyfold/additional_features"
  ]
})JSON";
        QCOMPARE(QString::fromStdString(text), expected.replace("@", box.path()));
    }
};

TIDYFOLD_TEST_CLASS(RuntimeLocationTest);
#include "test_runtime_location.moc"
