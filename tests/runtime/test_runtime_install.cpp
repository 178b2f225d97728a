/*
 * Tests the road from a downloaded pack to a loaded plug-in, using the built helper and install
 * script and system tools as child processes on folders of a RuntimeSandbox. A launch starts the
 * helper, the helper runs the script, and the outcome comes back through the progress, done and
 * log files, which the tests read with the parsers they also check. Other tests cover the trust
 * rule on files and folders and the origin of the plug-in's libraries. TIDYFOLD_BIN_DIR must name
 * the build's output folder. The refusal tests have to run before the full install, which leaves
 * the plug-in loaded in the process.
 */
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
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using tidyfold::testing::RuntimeSandbox;
using tidyfold::testing::write_file;
namespace rt = tidyfold::runtime;

namespace {

// Empty when the variable is not set; paths built from it then begin at the root of the file
// system.
QString bin_dir() { return qEnvironmentVariable("TIDYFOLD_BIN_DIR"); }

// QFile::copy does not write over an existing file, so the target is removed first. A failed
// removal of a missing file does not matter, as only the copy decides the result.
bool copy_file(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).path());
    QFile::remove(to);
    return QFile::copy(from, to);
}

// Serves one file over HTTP on 127.0.0.1 for every request.
class PackServer : public QTcpServer {
public:
    // Port 0 lets the system pick a free port, so test programs running side by side do not
    // collide. Replies are sent from the event loop, so a test must keep that loop running while a
    // client downloads.
    explicit PackServer(QByteArray body) : m_body(std::move(body))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the loop takes them until
            // none is left.
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    // The request path is not looked at. Content-Length tells the client where the
                    // binary body ends.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\nConnection: close\r\nContent-Length: " +
                                  QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                    // Closes only after the queued bytes are written, so a large pack is not cut
                    // short; the socket deletes itself once disconnected.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }
    // The port is known only once listening has succeeded, so check isListening() before handing
    // this out.
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/pack.tar.gz").arg(serverPort()); }

private:
    QByteArray m_body;
};

// The runtime pack: this build's plug-in and stand-ins for the two models (the
// install script brings the OpenCV libraries beside the plug-in).
QByteArray build_pack(const QString &work)
{
    // The stage folder is laid out as the feature root will be: components, models/people and
    // VERSION.
    const QString stage = work + "/pack";
    QDir().mkpath(stage + "/components");
    QProcess::execute("cp", {"-r", bin_dir() + "/components/tidyfold_vision", stage + "/components/"});
    // A few bytes are enough for the models, because the readiness check is expected to pass
    // without running them.
    write_file(stage + "/models/people/" + rt::FACE_DETECTION_MODEL, "detector stand-in");
    write_file(stage + "/models/people/" + rt::FACE_RECOGNITION_MODEL, "recognizer stand-in");
    // This version comes back as "Installed (v1.2.0)" in the status text, without the line end.
    write_file(stage + "/VERSION", "1.2.0\n");
    // With -C and "." the entries are relative to the stage folder, so the archive holds no
    // leading pack folder.
    QProcess::execute("tar", {"-czf", work + "/pack.tar.gz", "-C", stage, "."});
    QFile pack(work + "/pack.tar.gz");
    return pack.open(QIODevice::ReadOnly) ? pack.readAll() : QByteArray();
}

// A missing file and an empty one look the same to the caller. Reading to the end also suits /proc
// files, whose reported size is 0.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray built_install_script() { return read_all(bin_dir() + "/scripts/" + rt::INSTALL_SCRIPT_NAME); }

// Mode 0644. The library fixture of the trust test uses it too.
const QFile::Permissions PRIVATE_SCRIPT = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

// Writes a script into the program folder's scripts folder, readable by all and
// changeable by its owner only.
QString place_script(const QString &program_folder, const QByteArray &text)
{
    const QString script = program_folder + "/scripts/" + rt::INSTALL_SCRIPT_NAME;
    write_file(script, text);
    // Set outright so that the result does not depend on the umask: with 002 a new file would get
    // 0664, which the helper refuses to run.
    QFile::setPermissions(script, PRIVATE_SCRIPT);
    return script;
}

// The install script this build ships, set to a pack, its checksum and a root.
QString configure_script(const QString &program_folder, const QString &url, const QByteArray &sha256, const QString &root)
{
    QByteArray text = built_install_script();
    // An unreadable built script gives an empty path, and nothing is written.
    if (text.isEmpty())
        return {};
    const auto set = [&text](const char *name, const QByteArray &value) {
        // Matches a whole line such as PACK_URL='...'; without such a line the text stays as it
        // is. The new value goes between the quotes unescaped, so it must hold no single quote or
        // backslash.
        const QRegularExpression line(QStringLiteral("^%1='[^']*'$").arg(QLatin1String(name)),
                                      QRegularExpression::MultilineOption);
        text = QString::fromUtf8(text).replace(line, QStringLiteral("%1='%2'").arg(QLatin1String(name), value)).toUtf8();
    };
    set("PACK_URL", url.toUtf8());
    set("PACK_SHA256", sha256);
    set("FEATURE_ROOT", root.toUtf8());
    return place_script(program_folder, text);
}

// Copies this build's helper into the program folder's tools folder.
bool place_helper(const RuntimeSandbox &box)
{
    // The copy gets mode 0500 whatever the mode of the built file; a failed copy skips that step
    // and returns false.
    return copy_file(bin_dir() + "/tools/TidyfoldHelper", box.path("app/tools/TidyfoldHelper")) &&
           QFile::setPermissions(box.path("app/tools/TidyfoldHelper"), QFile::ReadOwner | QFile::ExeOwner);
}

// Whether any file below the folder is mapped into this process (loaded).
bool something_loaded_from(const QString &folder)
{
    // The maps list gives the full path of each mapped file. The added slash keeps a neighbour
    // folder whose name starts the same from matching.
    return read_all(QStringLiteral("/proc/self/maps")).contains(QFile::encodeName(folder + "/"));
}

// The first entry of a folder whose name matches the pattern.
QString first_match(const QString &folder, const QString &pattern)
{
    // Sorting by name makes the pick the same on each run. Callers get empty text when nothing
    // matches and check for it.
    const QStringList names = QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
    return names.isEmpty() ? QString() : QDir(folder).filePath(names.first());
}

// Blocks for up to 60 seconds without serving the test's event loop, so it is unfit for anything
// that talks to PackServer. The exit code is ignored, and a program that cannot start gives empty
// text.
QString run_output(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The libraries an ELF file names as NEEDED, read with readelf.
QStringList needed_libraries(const QString &file)
{
    QStringList out;
    static const QRegularExpression needed(QStringLiteral("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]"));
    // Lists direct needs only, such as libQt6Core.so.6; the libraries those need in turn are left
    // to the caller.
    for (auto it = needed.globalMatch(run_output("readelf", {"-d", "--wide", file})); it.hasNext();)
        out << it.next().captured(1);
    return out;
}

// Where the dynamic linker finds each library name (ldconfig's cache).
QHash<QString, QString> library_paths()
{
    QHash<QString, QString> paths;
    static const QRegularExpression entry(QStringLiteral("^\\s+(\\S+) \\(([^)]*)\\) => (\\S+)$"),
                                          QRegularExpression::MultilineOption);
    for (auto it = entry.globalMatch(run_output("/sbin/ldconfig", {"-p"})); it.hasNext();) {
        const auto m = it.next();
        // The first entry for a name wins. The two tests must agree: on an x86_64 machine an entry
        // without the x86-64 mark, such as a 32-bit one, is passed over, and on other machines one
        // with the mark is.
        if (paths.contains(m.captured(1)) || m.captured(2).contains(QLatin1String("x86-64")) !=
                                                 (QSysInfo::currentCpuArchitecture() == QLatin1String("x86_64")))
            continue;
        // The file itself: links such as those of /etc/alternatives belong to no package.
        const QString file = QFileInfo(m.captured(3)).canonicalFilePath();
        // A link whose target is gone has no canonical path; the path as listed is kept then.
        paths.insert(m.captured(1), file.isEmpty() ? m.captured(3) : file);
    }
    return paths;
}

// The installed package owning each file (dpkg -S; /lib and /usr/lib are one folder).
QHash<QString, QString> owning_packages(const QStringList &files)
{
    // The package database may know a file under either spelling, so both are asked for:
    // /usr/lib/a.so also goes in as /lib/a.so.
    QStringList queries;
    for (const QString &file : files)
        queries << file << (file.startsWith("/usr/") ? file.mid(4) : "/usr" + file);
    QHash<QString, QString> owners;
    // Captures the name without its architecture: "libfoo:amd64: /usr/lib/a.so" gives libfoo. Of
    // several owners the first is kept.
    static const QRegularExpression line(QStringLiteral("^([^:,\\s]+)(:[^:,\\s]+)?(, [^:]+)?: (\\S+)$"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(run_output("dpkg", QStringList{"-S"} + queries)); it.hasNext();) {
        const auto m = it.next();
        QString file = m.captured(4);
        // Turns the answer back into the spelling the caller used, or a lookup by that path would
        // find no owner.
        if (!files.contains(file))
            file = file.startsWith("/usr/") ? file.mid(4) : "/usr" + file;
        owners.insert(file, m.captured(1));
    }
    return owners;
}

// The installed packages the given ones depend on, themselves included
// (Depends and Pre-Depends, every alternative, virtual names through Provides).
QSet<QString> dependency_closure(const QStringList &packages)
{
    QHash<QString, QStringList> depends;
    QHash<QString, QStringList> providers;
    // Tabs separate the fields. Depends and Pre-Depends are joined by a comma and split as one
    // list; when one is empty, the blank item left over is dropped.
    const QString listing = run_output(
        "dpkg-query", {"-W", "-f", "${db:Status-Abbrev}\t${Package}\t${Provides}\t${Depends}, ${Pre-Depends}\n"});
    const auto names_in = [](const QString &field) {
        QStringList names;
        for (const QString &item : field.split(QRegularExpression(QStringLiteral("[,|]")), Qt::SkipEmptyParts)) {
            // Cuts off version and architecture: "libc6:amd64 (>= 2.34)" becomes "libc6".
            const QString name = item.trimmed().section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0);
            if (!name.isEmpty())
                names << name;
        }
        return names;
    };
    for (const QString &row : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = row.split(QLatin1Char('\t'));
        // "ii" marks a package that is wanted and installed; removed packages with leftover
        // settings are listed as well, under other letters.
        if (fields.size() < 4 || !fields[0].startsWith(QLatin1String("ii")))
            continue;
        // Appends instead of assigning, because a package installed for two architectures has two
        // rows under one name.
        depends[fields[1]] += names_in(fields[3]);
        for (const QString &provided : names_in(fields[2]))
            providers[provided] << fields[1];
    }
    // Works through a to-do list, and the seen set ends dependency circles. Names that are not
    // installed land in the result too, but have nothing to follow.
    QSet<QString> seen;
    QStringList todo = packages;
    while (!todo.isEmpty()) {
        const QString name = todo.takeLast();
        if (seen.contains(name))
            continue;
        seen.insert(name);
        todo += depends.value(name) + providers.value(name);
    }
    return seen;
}

// Runs the helper to its end, serving the event loop meanwhile.
std::optional<int> run_helper(const QString &script, const rt::InstallExchangeFiles &files)
{
    std::unique_ptr<rt::InstallerProcess> helper = rt::_launch_powershell_script(script, files.log, files.progress, files.done);
    QElapsedTimer clock;
    clock.start();
    // Polls every 20 ms. The wait runs the event loop, on which PackServer answers; a blocking
    // wait would leave the script's download without a reply.
    while (clock.elapsed() < 60000) {
        if (const auto code = helper->exit_code())
            return code;
        QTest::qWait(20);
    }
    // No value means the time ran out, which stays distinct from any exit code.
    return std::nullopt;
}

}  // namespace

// Qt Test runs these slots in the order they are declared, so moving one changes what is already
// loaded when it runs.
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
        // The percent is read as a floating-point number, so 5e1 is 50, and blanks around both
        // parts are trimmed.
        QTest::newRow("exponent") << QByteArray(" 5e1 | half ") << 50 << "half";
        QTest::newRow("bare number") << QByteArray("57") << 57 << "";
        // Only the first bar separates; later bars and line ends belong to the message.
        QTest::newRow("second bar kept") << QByteArray("10|a|b\nc") << 10 << "a|b\nc";
        QTest::newRow("not a number") << QByteArray("abc|x") << -1 << "";
        QTest::newRow("infinity") << QByteArray("inf|x") << -1 << "";
        QTest::newRow("empty") << QByteArray(" \n ") << -1 << "";
        // The mark is not skipped, so the number is unreadable. The literal is split because a hex
        // escape would otherwise swallow the 5 that follows.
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
        // Readings are clamped to 0 to 100, so -1 in the table cannot be mistaken for a real
        // percent.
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
        // Cutting 0.7 down to 0 before the comparison would turn this failure into a success.
        QTest::newRow("a fraction of one is a failure") << QByteArray("0.7|odd") << 0;
        QTest::newRow("three") << QByteArray("3|bad") << 0;
        // Unreadable text counts as no record yet, not as a failed install.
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
        // In the rows with a readable record the target itself has just been parsed, so the link
        // alone makes this read as absent.
        QVERIFY(!rt::parse_done_file(box.path("link.txt")));
    }

    void helper_lookup_and_command_line()
    {
        RuntimeSandbox box;
        QVERIFY(!rt::_find_helper_exe());
        QDir().mkpath(box.path("app/helper"));  // a folder is passed over
        write_file(box.path("app/tools/helper"), "");
        write_file(box.path("app/TidyfoldHelper"), "");
        // A file named helper in the tools folder is there too, yet TidyfoldHelper in the program
        // folder is the one found.
        QCOMPARE(*rt::_find_helper_exe(), box.path("app/TidyfoldHelper"));
        QCOMPARE(rt::_resolve_rel_path("scripts/x.sh"), box.path("app/scripts/x.sh"));
        QCOMPARE(rt::_resolve_rel_path("/abs/x.sh"), QString("/abs/x.sh"));

        const QStringList plain = rt::helper_command_line("/h", "/s", "/l", "/p", "/d", false);
        QCOMPARE(plain, (QStringList{"/h", "--run-powershell-script", "/s", "--log-file", "/l", "--progress-file", "/p",
                                     "--done-file", "/d", "--self-exe-path", "/h"}));
        // The admin flag goes at the very end and changes nothing before it.
        QCOMPARE(rt::helper_command_line("/h", "/s", "/l", "/p", "/d", true), plain + QStringList{"--require-admin"});
        try {
            // This inner sandbox takes over the program folder, which holds no helper. Its
            // destructor clears that setting instead of giving it back to the outer one, so checks
            // that need the outer program folder must come earlier.
            RuntimeSandbox empty;
            rt::_launch_powershell_script("/s", "/l", "/p", "/d");
            QFAIL("started without a helper");
        } catch (const std::exception &e) {
            QCOMPARE(QString(e.what()), QString("helper was not found. Reinstall Tidyfold to restore installer operations."));
        }
    }

    // The trust rule on fixtures of its own, wherever the test runs: folders
    // open to others refuse what lies below them, except a root-owned sticky
    // folder such as /tmp whose next folder down is trusted.
    void trust_rule_data()
    {
        QTest::addColumn<QString>("target");  // relative to a private folder; "." is that folder
        QTest::addColumn<int>("mode");        // its permission bits; 0 leaves them
        // Empty text means the library is accepted.
        QTest::addColumn<QString>("problem");  // "@" is the private folder
        QTest::newRow("private folders") << "" << 0 << "";
        QTest::newRow("a folder writable by others") << "lib" << 0777 << "@/lib is writable by other users";
        QTest::newRow("a folder writable by its group") << "lib" << 0775 << "@/lib is writable by other users";
        QTest::newRow("a sticky folder that is not root's") << "lib" << 01777 << "@/lib is writable by other users";
        QTest::newRow("an open folder right below a sticky one") << "." << 0777 << "@ is writable by other users";
        QTest::newRow("a library writable by its group") << "lib/libx.so" << 0664
                                                        << "@/lib/libx.so is writable by other users";
        QTest::newRow("a link on the way") << "link" << 0 << "@/link is a link";
    }
    void trust_rule()
    {
        QFETCH(QString, target);
        QFETCH(int, mode);
        QFETCH(QString, problem);
        RuntimeSandbox box;
        const QString dir = box.path();  // right below the temporary folder
        QVERIFY(write_file(dir + "/lib/libx.so", "library"));
        // The library starts at 0644, so that only the item changed by the row can cause a
        // refusal.
        QFile::setPermissions(dir + "/lib/libx.so", PRIVATE_SCRIPT);
        QVERIFY(QFile::link(dir + "/lib", dir + "/link"));
        // The plain system call is used because QFile's permissions have no sticky bit, and chmod
        // does not apply the umask.
        if (mode)
            QVERIFY(::chmod(QFile::encodeName(QDir(dir).filePath(target)).constData(), mode_t(mode)) == 0);
        // Both paths lead to the same file; only the link row goes through the link, so the way
        // there is what gets refused.
        const QString file = dir + (target == "link" ? "/link/libx.so" : "/lib/libx.so");
        // Run as root, the sticky folder the test makes is root's, which is the
        // one kind of shared folder the rule lets through.
        if (::geteuid() == 0 && (mode & S_ISVTX))
            problem.clear();
        QCOMPARE(rt::library_trust_problem(file), QString(problem).replace("@", dir));
    }

    // The order matters: once the good plug-in is loaded it stays loaded.
    void broken_or_untrusted_plugin_is_not_loaded_data()
    {
        QTest::addColumn<bool>("good_plugin");
        QTest::addColumn<QString>("unsafe");  // below the root ("." the root itself); a pattern for a file
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("reason");  // "@" is the unsafe item
        QTest::newRow("broken library") << false << "" << 0 << "could not be loaded";
        QTest::newRow("root writable by others") << true << "." << 0777 << "@ is writable by other users";
        // A pattern is used because the file name ends in a version; it is resolved to the actual
        // file before the mode is changed.
        QTest::newRow("an OpenCV library beside the plug-in writable by others")
            << true << "components/native/libopencv_dnn.so*" << 0666 << "@ is writable by other users";
        QTest::newRow("the array component's folder writable by its group")
            << true << "components/opencv_core" << 0775 << "@ is writable by other users";
    }
    void broken_or_untrusted_plugin_is_not_loaded()
    {
        QFETCH(bool, good_plugin);
        QFETCH(QString, unsafe);
        QFETCH(int, mode);
        QFETCH(QString, reason);
        RuntimeSandbox box;
        const QString root = box.root("pd1");
        const QString vision = rt::component_path_of(root, rt::_vision_module_name()) + "/libtidyfold_vision.so";
        if (good_plugin) {
            QDir().mkpath(root);
            // Copies the complete build, so that a row spoils one item of a root that would
            // otherwise do.
            QCOMPARE(QProcess::execute("cp", {"-r", bin_dir() + "/components", root + "/"}), 0);
        } else {
            write_file(vision, "not a library");
        }
        // Folders and models are made for every row, so that a missing part cannot be the reason
        // for the refusal.
        QDir().mkpath(rt::component_path_of(root, rt::_array_module_name()));
        QDir().mkpath(rt::native_library_folder_of(root));
        write_file(rt::people_model_path_of(root, rt::FACE_DETECTION_MODEL), "d");
        write_file(rt::people_model_path_of(root, rt::FACE_RECOGNITION_MODEL), "r");
        QString item;
        if (!unsafe.isEmpty()) {
            item = unsafe.contains('*') ? first_match(QFileInfo(root + "/" + unsafe).path(), QFileInfo(unsafe).fileName())
                                        : QDir::cleanPath(root + "/" + unsafe);
            // An empty item would mean the pattern found nothing, and the row would then change no
            // permissions at all.
            QVERIFY2(!item.isEmpty(), qPrintable(unsafe));
            QVERIFY(::chmod(QFile::encodeName(item).constData(), mode_t(mode)) == 0);
        }

        for (int attempt = 0; attempt < 2; ++attempt) {  // a failed load is tried again next time
            const rt::RuntimeReadiness readiness = rt::has_people_finder_runtime_dependencies();
            QVERIFY(!readiness.ok);
            QVERIFY2(readiness.text.contains(QString(reason).replace("@", item)), qPrintable(readiness.text));
            QCOMPARE(rt::additional_features_status_text(), QString("Not installed"));
        }
        // A refused component must not be recorded as loaded, or a later test would be handed it
        // without a fresh try.
        QVERIFY(!rt::loaded_component(rt::_vision_module_name()));
        // Refused before anything ran: no file of the root was loaded.
        QVERIFY(!something_loaded_from(root));
    }

    // A development build keeps its own copy in front of the installed runtime;
    // when its copy cannot be trusted the installed one is the next candidate.
    void development_build_falls_back_to_the_installed_runtime()
    {
        RuntimeSandbox box;
        // Replaces the build kind the sandbox set to true; the sandbox's destructor removes the
        // override.
        tidyfold::set_build_kind_for_testing(false);
        const QString own = box.path("app/components");
        for (const QString &name : {rt::_vision_module_name(), rt::_array_module_name()})
            write_file(own + "/" + name + "/lib" + name + ".so", "own copy");
        // One open folder above both components is enough to refuse them, although the files
        // themselves are left alone.
        QVERIFY(::chmod(QFile::encodeName(own).constData(), 0777) == 0);
        const QString root = box.root("pd1");
        const QString installed = rt::component_path_of(root, rt::_vision_module_name()) + "/libtidyfold_vision.so";
        write_file(installed, "installed copy, not a library");
        rt::activate_runtime_at_startup(box.path("app"));
        // The program's own folder comes first, then the feature root, then the components folder
        // inside it.
        QCOMPARE(rt::component_search_path(), (QStringList{own, root, root + "/components"}));

        // The installed copy is the one tried (and found broken here).
        try {
            rt::load_component(rt::_vision_module_name());
            QFAIL("a stand-in library was loaded");
        } catch (const std::exception &e) {
            const QString text = QString::fromUtf8(e.what());
            // The path in the message shows which copy was tried: naming the installed file proves
            // that the own copy was passed over.
            QVERIFY2(text.contains("could not be loaded") && text.contains(installed), qPrintable(text));
        }
        // With no trusted copy at all, the first refusal is told.
        QFile::remove(installed);
        // Drops what earlier lookups remembered, so that the next one goes by the files as they
        // are now.
        rt::clear_component_lookup_caches();
        try {
            rt::load_component(rt::_vision_module_name());
            QFAIL("an untrusted library was loaded");
        } catch (const std::exception &e) {
            // The message names the open folder and not the library below it, since that folder's
            // mode is the reason.
            QCOMPARE(QString::fromUtf8(e.what()), rt::_vision_module_name() + " was not loaded: " + own +
                                                      " is writable by other users");
        }
    }

    // The helper runs the script it checked, through its descriptor, and is
    // reaped even when the program lets go of it as soon as the done file is
    // there (the helper exits right after writing it).
    void helper_runs_only_a_trusted_script_and_is_reaped_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        QTest::newRow("a script only its owner can change") << 0644 << true
                                                            << "Additional Features installation completed.";
        QTest::newRow("a script its group can change") << 0664 << false
                                                       << "The install script can be changed by other users; it was not run.";
    }
    void helper_runs_only_a_trusted_script_and_is_reaped()
    {
        QFETCH(int, mode);
        QFETCH(bool, success);
        QFETCH(QString, message);
        RuntimeSandbox box;
        QVERIFY(place_helper(box));
        const QString script = place_script(box.path("app"), "echo 'PROGRESS 50|Half way'\n");
        // Replaces the 0644 that place_script set with the mode of the row.
        QVERIFY(::chmod(QFile::encodeName(script).constData(), mode_t(mode)) == 0);
        const rt::InstallExchangeFiles files = rt::install_exchange_files(3);
        std::unique_ptr<rt::InstallerProcess> helper =
            rt::_launch_powershell_script(script, files.log, files.progress, files.done);
        // Kept in a variable because the object that knows it is destroyed before the last check.
        const long long pid = helper->pid();
        QTRY_VERIFY_WITH_TIMEOUT(rt::parse_done_file(files.done).has_value(), 20000);
        // Lets go as soon as the done file can be read, when the helper may still be exiting.
        helper.reset();
        const auto done = rt::parse_done_file(files.done);
        QCOMPARE(done->success, success);
        QCOMPARE(done->message, message);
        // A child that has ended but was not waited for keeps its /proc entry as a zombie, so only
        // a vanished entry proves the reaping. That may take a moment, hence the repeated check.
        QTRY_VERIFY2_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)), "the helper was not reaped",
                                  10000);
    }

    // On a clean machine every library the plug-in needs must come from the
    // pack (only the plug-in itself), from a package the install script installs
    // (with its dependencies), or from what the program itself already needs; and every library the
    // script's OpenCV packages link must come with those packages' dependencies.
    void plugin_libraries_are_brought_by_the_install_script()
    {
        if (QStandardPaths::findExecutable("dpkg-query").isEmpty() || QStandardPaths::findExecutable("readelf").isEmpty())
            QSKIP("dpkg and readelf are needed to check the plug-in's libraries (a Debian system)");
        // Takes the package names from the script's own OPENCV_PACKAGES=(...) line, so that the
        // test follows the script when the list changes.
        const QRegularExpression listed(QStringLiteral("^OPENCV_PACKAGES=\\(([^)]*)\\)$"),
                                        QRegularExpression::MultilineOption);
        const QStringList packages =
            listed.match(QString::fromUtf8(built_install_script())).captured(1).split(' ', Qt::SkipEmptyParts);
        QVERIFY2(!packages.isEmpty(), "the install script names no OpenCV packages");
        const QSet<QString> closure = dependency_closure(packages);
        const QStringList program_needs = needed_libraries(bin_dir() + "/tidyfold");
        // Every Qt program needs this library; if it is missing here, readelf gave no usable
        // output and the checks below would mean little.
        QVERIFY(program_needs.contains("libQt6Core.so.6"));
        const QHash<QString, QString> paths = library_paths();

        const QStringList plugin_needs = needed_libraries(bin_dir() + "/components/tidyfold_vision/libtidyfold_vision.so");
        // The first package listed must be the core one, because the text after "core" in its name
        // is taken as the library version: a name ending in core406 gives libopencv_core.so.406.
        QVERIFY(plugin_needs.contains("libopencv_core.so." + packages.first().section("core", 1)));
        QStringList opencv_files;
        QStringList files;
        for (const QString &name : plugin_needs)
            files << paths.value(name);
        QHash<QString, QString> owners = owning_packages(files);
        QStringList problems;
        for (const QString &name : plugin_needs) {
            // A library the linker cache does not know has no owner. It then passes only if the
            // program itself needs it too.
            const QString owner = owners.value(paths.value(name));
            if (packages.contains(owner))
                opencv_files << paths.value(name);
            else if (!closure.contains(owner) && !program_needs.contains(name))
                problems << name + " (" + (owner.isEmpty() ? "not installed here" : owner) + ") is brought by nobody";
        }
        // The counts must agree: a listed package that owns no library the plug-in links would
        // make the first one smaller.
        QCOMPARE(opencv_files.size(), packages.size());

        // Goes one level deeper, to what the OpenCV libraries link themselves. Names the program
        // needs anyway are left out, and each name is kept once.
        QStringList second_level;
        for (const QString &file : opencv_files)
            for (const QString &name : needed_libraries(file))
                if (!program_needs.contains(name) && !second_level.contains(name))
                    second_level << name;
        files.clear();
        for (const QString &name : second_level)
            files << paths.value(name);
        owners = owning_packages(files);
        for (const QString &name : second_level) {
            const QString owner = owners.value(paths.value(name));
            if (!closure.contains(owner))
                problems << name + " (" + (owner.isEmpty() ? "not installed here" : owner) +
                                ") is needed by OpenCV but not brought by its packages";
        }
        // Problems are collected first, so that one run names them all.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("\n")));
    }

    void install_from_a_local_pack_then_the_runtime_loads()
    {
        RuntimeSandbox box;
        const QByteArray pack = build_pack(box.path());
        QVERIFY(!pack.isEmpty());
        // Lives on the stack of this test, so both helper runs below are served before it closes.
        PackServer server(pack);
        QVERIFY(server.isListening());
        const QByteArray sha = QCryptographicHash::hash(pack, QCryptographicHash::Sha256).toHex();
        QVERIFY(place_helper(box));
        const QString root = box.root("machine");

        // A pack that is not the pinned one is refused before anything is unpacked.
        QString script = configure_script(box.path("app"), server.url(), QByteArray(64, 'a'), root);
        QCOMPARE(*rt::_find_additional_features_install_script(), script);
        rt::InstallExchangeFiles files = rt::install_exchange_files(1);
        QCOMPARE(QFileInfo(files.done).path(), QDir(qEnvironmentVariable("XDG_CACHE_HOME")).filePath("Tidyfold"));
        // Sixty-four letters "a" have the length of a SHA-256 in hex, so the pack is refused for
        // its value and not for a malformed checksum. The script's failure reaches the caller as
        // exit code 1.
        QCOMPARE(run_helper(script, files), std::optional<int>(1));
        const auto refused = rt::parse_done_file(files.done);
        QVERIFY(refused && !refused->success);
        QVERIFY2(refused->message.contains("SHA-256"), qPrintable(refused->message));
        // A refused pack leaves no root behind, so it cannot be taken for an install later.
        QVERIFY(!QFileInfo::exists(root));

        // Writes over the same script file; only the checksum differs from the refused run.
        script = configure_script(box.path("app"), server.url(), sha, root);
        files = rt::install_exchange_files(2);
        QCOMPARE(run_helper(script, files), std::optional<int>(0));
        const auto done = rt::parse_done_file(files.done);
        QVERIFY(done && done->success);
        // The last record stays in the file after the helper has ended, so it can still be read
        // here.
        QCOMPARE(rt::_parse_progress_file_line(files.progress)->first, 100);
        QVERIFY(QFile(files.log).size() > 0);

        // The script put copies (not links) of the system's OpenCV libraries beside the plug-in.
        const QString core = first_match(root + "/components/opencv_core", "libopencv_core.so.*");
        QVERIFY(!core.isEmpty() && !QFileInfo(core).isSymLink());
        QVERIFY(!first_match(root + "/components/native", "libopencv_dnn.so.*").isEmpty());

        // The root is found under the machine-wide base, as the two program-data folders of the
        // sandbox hold none.
        QCOMPARE(rt::_additional_features_root(), root);
        rt::_activate_additional_feature_runtime_paths();
        const rt::RuntimeReadiness readiness = rt::has_people_finder_runtime_dependencies();
        QVERIFY2(readiness.ok, qPrintable(readiness.text));
        QCOMPARE(rt::additional_features_status_text(), QString("Installed (v1.2.0)"));
        const rt::PeopleFinderRuntime runtime = rt::_ensure_people_finder_runtime();
        // The symbol comes back as an untyped function pointer, so the type named here must match
        // what the plug-in exports.
        const auto opencv_version = reinterpret_cast<tidyfold_vision_opencv_version_fn>(
            runtime.vision->resolve(tidyfold::VISION_OPENCV_VERSION_SYMBOL));
        // A symbol that is not found gives null, which must not be called.
        QVERIFY(opencv_version);
        // Calling into the plug-in shows that its OpenCV libraries work, not just that the file
        // opened. The text is the system's exact OpenCV version and has to change with it.
        QCOMPARE(QString(opencv_version()), QString("4.6.0"));
        // The same plug-in also lies in the build folder, so the paths prove that the installed
        // copies were loaded.
        QVERIFY(rt::_path_is_under(runtime.vision->main_file, root));
        QVERIFY(rt::_path_is_under(runtime.array->main_file, root));
        QVERIFY(rt::_additional_feature_module_loaded_from_package(rt::_vision_module_name()));
        QVERIFY(rt::_people_face_detector_model_path().startsWith(root));
    }
};

TIDYFOLD_TEST_CLASS(RuntimeInstallTest);
#include "test_runtime_install.moc"
