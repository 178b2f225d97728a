#include "runtime/component_loading.h"
#include "runtime/installer.h"
#include "runtime/runtime_status.h"
#include "runtime_sandbox.h"
#include "vision/vision_plugin.h"
#include "support/test_main.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using tidyfold::testing::RuntimeSandbox;
using tidyfold::testing::write_file;
namespace rt = tidyfold::runtime;

namespace {

QString bin_dir() { return qEnvironmentVariable("TIDYFOLD_BIN_DIR"); }

bool copy_file(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).path());
    QFile::remove(to);
    return QFile::copy(from, to);
}

// Serves one file over HTTP on 127.0.0.1 for every request.
class PackServer : public QTcpServer {
public:
    explicit PackServer(QByteArray body) : m_body(std::move(body))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\nConnection: close\r\nContent-Length: " +
                                  QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/pack.tar.gz").arg(serverPort()); }

private:
    QByteArray m_body;
};

// The runtime pack: this build's plug-in and OpenCV copies, the detector model
// under the 2023mar name and a stand-in recognizer file.
QByteArray build_pack(const QString &work)
{
    const QString stage = work + "/pack";
    QDir().mkpath(stage);
    QProcess::execute("cp", {"-r", bin_dir() + "/components", stage + "/components"});
    const QString detector = QDir(qEnvironmentVariable("TIDYFOLD_SOURCE_DIR")).filePath("../../shared/models/face_detection_yunet_2026may.onnx");
    const QString fallback = "/work/shared/models/face_detection_yunet_2026may.onnx";
    copy_file(QFileInfo::exists(detector) ? detector : fallback, stage + "/models/people/" + rt::FACE_DETECTION_MODEL);
    write_file(stage + "/models/people/" + rt::FACE_RECOGNITION_MODEL, "recognizer stand-in");
    write_file(stage + "/VERSION", "1.2.0\n");
    QProcess::execute("tar", {"-czf", work + "/pack.tar.gz", "-C", stage, "."});
    QFile pack(work + "/pack.tar.gz");
    return pack.open(QIODevice::ReadOnly) ? pack.readAll() : QByteArray();
}

// The shipped install script, configured for a pack, its checksum and a root.
QString configure_script(const QString &program_folder, const QString &url, const QByteArray &sha256, const QString &root)
{
    QFile in(QDir(qEnvironmentVariable("TIDYFOLD_SOURCE_DIR")).filePath("scripts/install_additional_features.sh.in"));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = in.readAll();
    text.replace("@TIDYFOLD_RUNTIME_PACK_URL@", url.toUtf8());
    text.replace("@TIDYFOLD_RUNTIME_PACK_SHA256@", sha256);
    text.replace("@TIDYFOLD_RUNTIME_FEATURE_ROOT@", root.toUtf8());
    const QString script = program_folder + "/scripts/install_additional_features.sh";
    write_file(script, text);
    return script;
}

// Runs the helper to its end, serving the event loop meanwhile.
std::optional<int> run_helper(const QString &script, const rt::InstallExchangeFiles &files)
{
    std::unique_ptr<rt::InstallerProcess> helper = rt::_launch_powershell_script(script, files.log, files.progress, files.done);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
        if (const auto code = helper->exit_code())
            return code;
        QTest::qWait(20);
    }
    return std::nullopt;
}

}  // namespace

class RuntimeInstallTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void progress_record_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("percent");  // -1: reads as absent
        QTest::addColumn<QString>("message");
        QTest::newRow("fraction truncated") << QByteArray("42.9|Downloading") << 42 << "Downloading";
        QTest::newRow("above 100") << QByteArray("150|x") << 100 << "x";
        QTest::newRow("below 0") << QByteArray("-3|x") << 0 << "x";
        QTest::newRow("exponent") << QByteArray(" 5e1 | half ") << 50 << "half";
        QTest::newRow("bare number") << QByteArray("57") << 57 << "";
        QTest::newRow("second bar kept") << QByteArray("10|a|b\nc") << 10 << "a|b\nc";
        QTest::newRow("not a number") << QByteArray("abc|x") << -1 << "";
        QTest::newRow("infinity") << QByteArray("inf|x") << -1 << "";
        QTest::newRow("empty") << QByteArray(" \n ") << -1 << "";
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF" "5|x") << -1 << "";
        QTest::newRow("undecodable bytes dropped") << QByteArray("7|ok\xFF") << 7 << "ok";
    }
    void progress_record()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, percent);
        QFETCH(QString, message);
        RuntimeSandbox box;
        const QString file = box.path("progress.txt");
        write_file(file, bytes);
        const auto record = rt::_parse_progress_file_line(file);
        QCOMPARE(record.has_value(), percent >= 0);
        if (record) {
            QCOMPARE(record->first, percent);
            QCOMPARE(record->second, message);
        }
    }

    void done_record_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("outcome");  // 1 success, 0 failure, -1 absent
        QTest::newRow("zero") << QByteArray("0|") << 1;
        QTest::newRow("zero with a fraction") << QByteArray("0.0|done") << 1;
        QTest::newRow("minus one is a failure") << QByteArray("-1|Install failed") << 0;
        QTest::newRow("a fraction of one is a failure") << QByteArray("0.7|odd") << 0;
        QTest::newRow("three") << QByteArray("3|bad") << 0;
        QTest::newRow("unreadable") << QByteArray("done") << -1;
    }
    void done_record()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, outcome);
        RuntimeSandbox box;
        write_file(box.path("done.txt"), bytes);
        const auto record = rt::parse_done_file(box.path("done.txt"));
        QCOMPARE(record.has_value(), outcome >= 0);
        if (record)
            QCOMPARE(record->success, outcome == 1);
        // Exchange files are read without following a link.
        QFile::link(box.path("done.txt"), box.path("link.txt"));
        QVERIFY(!rt::parse_done_file(box.path("link.txt")));
    }

    void helper_lookup_and_command_line()
    {
        RuntimeSandbox box;
        QVERIFY(!rt::_find_helper_exe());
        QDir().mkpath(box.path("app/helper"));  // a folder is passed over
        write_file(box.path("app/tools/helper"), "");
        write_file(box.path("app/TidyfoldHelper"), "");
        QCOMPARE(*rt::_find_helper_exe(), box.path("app/TidyfoldHelper"));
        QCOMPARE(rt::_resolve_rel_path("scripts/x.sh"), box.path("app/scripts/x.sh"));
        QCOMPARE(rt::_resolve_rel_path("/abs/x.sh"), QString("/abs/x.sh"));

        const QStringList plain = rt::helper_command_line("/h", "/s", "/l", "/p", "/d", false);
        QCOMPARE(plain, (QStringList{"/h", "--run-powershell-script", "/s", "--log-file", "/l", "--progress-file", "/p",
                                     "--done-file", "/d", "--self-exe-path", "/h"}));
        QCOMPARE(rt::helper_command_line("/h", "/s", "/l", "/p", "/d", true), plain + QStringList{"--require-admin"});
        try {
            RuntimeSandbox empty;
            rt::_launch_powershell_script("/s", "/l", "/p", "/d");
            QFAIL("started without a helper");
        } catch (const std::exception &e) {
            QCOMPARE(QString(e.what()), QString("helper was not found. Reinstall Tidyfold to restore installer operations."));
        }
    }

    // The order matters: once the good plug-in is loaded it stays loaded.
    void broken_or_untrusted_plugin_is_not_loaded_data()
    {
        QTest::addColumn<bool>("good_plugin");
        QTest::addColumn<bool>("root_open_to_others");
        QTest::addColumn<QString>("reason");
        QTest::newRow("broken library") << false << false << "could not be loaded";
        QTest::newRow("root writable by others") << true << true << "is writable by other users";
    }
    void broken_or_untrusted_plugin_is_not_loaded()
    {
        QFETCH(bool, good_plugin);
        QFETCH(bool, root_open_to_others);
        QFETCH(QString, reason);
        RuntimeSandbox box;
        const QString root = box.root("pd1");
        const QString vision = rt::component_path_of(root, rt::_vision_module_name()) + "/libtidyfold_vision.so";
        if (good_plugin)
            QVERIFY(copy_file(bin_dir() + "/components/tidyfold_vision/libtidyfold_vision.so", vision));
        else
            write_file(vision, "not a library");
        QDir().mkpath(rt::component_path_of(root, rt::_array_module_name()));
        QDir().mkpath(rt::native_library_folder_of(root));
        write_file(rt::people_model_path_of(root, rt::FACE_DETECTION_MODEL), "d");
        write_file(rt::people_model_path_of(root, rt::FACE_RECOGNITION_MODEL), "r");
        if (root_open_to_others)
            QFile::setPermissions(root, QFile::permissions(root) | QFile::WriteOther | QFile::ReadOther | QFile::ExeOther);

        for (int attempt = 0; attempt < 2; ++attempt) {  // a failed load is tried again next time
            const rt::RuntimeReadiness readiness = rt::has_people_finder_runtime_dependencies();
            QVERIFY(!readiness.ok);
            QVERIFY2(readiness.text.contains(reason), qPrintable(readiness.text));
            QCOMPARE(rt::additional_features_status_text(), QString("Not installed"));
        }
        QVERIFY(!rt::loaded_component(rt::_vision_module_name()));
    }

    void install_from_a_local_pack_then_the_runtime_loads()
    {
        RuntimeSandbox box;
        const QByteArray pack = build_pack(box.path());
        QVERIFY(!pack.isEmpty());
        PackServer server(pack);
        QVERIFY(server.isListening());
        const QByteArray sha = QCryptographicHash::hash(pack, QCryptographicHash::Sha256).toHex();
        QVERIFY(copy_file(bin_dir() + "/tools/TidyfoldHelper", box.path("app/tools/TidyfoldHelper")));
        QFile::setPermissions(box.path("app/tools/TidyfoldHelper"), QFile::ReadOwner | QFile::ExeOwner);
        const QString root = box.root("machine");

        // A pack that is not the pinned one is refused before anything is unpacked.
        QString script = configure_script(box.path("app"), server.url(), QByteArray(64, 'a'), root);
        QCOMPARE(*rt::_find_additional_features_install_script(), script);
        rt::InstallExchangeFiles files = rt::install_exchange_files(1);
        QCOMPARE(QFileInfo(files.done).path(), QDir(qEnvironmentVariable("XDG_CACHE_HOME")).filePath("Tidyfold"));
        QCOMPARE(run_helper(script, files), std::optional<int>(1));
        const auto refused = rt::parse_done_file(files.done);
        QVERIFY(refused && !refused->success);
        QVERIFY2(refused->message.contains("SHA-256"), qPrintable(refused->message));
        QVERIFY(!QFileInfo::exists(root));

        script = configure_script(box.path("app"), server.url(), sha, root);
        files = rt::install_exchange_files(2);
        QCOMPARE(run_helper(script, files), std::optional<int>(0));
        const auto done = rt::parse_done_file(files.done);
        QVERIFY(done && done->success);
        QCOMPARE(rt::_parse_progress_file_line(files.progress)->first, 100);
        QVERIFY(QFile(files.log).size() > 0);

        QCOMPARE(rt::_additional_features_root(), root);
        rt::_activate_additional_feature_runtime_paths();
        const rt::RuntimeReadiness readiness = rt::has_people_finder_runtime_dependencies();
        QVERIFY2(readiness.ok, qPrintable(readiness.text));
        QCOMPARE(rt::additional_features_status_text(), QString("Installed (v1.2.0)"));
        const rt::PeopleFinderRuntime runtime = rt::_ensure_people_finder_runtime();
        const auto opencv_version = reinterpret_cast<tidyfold_vision_opencv_version_fn>(
            runtime.vision->resolve(tidyfold::VISION_OPENCV_VERSION_SYMBOL));
        QVERIFY(opencv_version);
        QCOMPARE(QString(opencv_version()), QString("4.6.0"));
        QVERIFY(rt::_path_is_under(runtime.vision->main_file, root));
        QVERIFY(rt::_path_is_under(runtime.array->main_file, root));
        QVERIFY(rt::_additional_feature_module_loaded_from_package(rt::_vision_module_name()));
        QVERIFY(rt::_people_face_detector_model_path().startsWith(root));
    }
};

TIDYFOLD_TEST_CLASS(RuntimeInstallTest);
#include "test_runtime_install.moc"
