/*
 * Checks how one copy of the program finds another through a local socket and hands its start
 * over. The tests go from the socket names, through channels living in this process, to peers
 * under another account and finally two real program runs. SingleInstanceChannel plays both sides:
 * start_listening claims a name or reports a running copy, and consume_pending_activations empties
 * the count of requests that came in. Environment variables and the build kind are process-wide,
 * so a test that changes them has to put them back.
 */
#include "app/build_kind.h"
#include "app/single_instance.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <optional>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using tidyfold::SingleInstanceChannel;
using tidyfold::testing::TempHome;

namespace {

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
public:
    void set(const char *name, const QByteArray &value)
    {
        // The old value is recorded on the first call for a name and kept after that. A variable
        // set twice in a test therefore goes back to its value from before the test, not to the
        // one in between.
        if (!m_saved.count(name))
            m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
        // A null QByteArray removes the variable, while an empty one leaves it set to nothing. The
        // name tests depend on this difference.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvGuard()
    {
        // A saved nullopt means the variable did not exist, so it is removed again and not left
        // behind as an empty one.
        for (auto &[name, value] : m_saved)
            value ? qputenv(name.constData(), *value) : qunsetenv(name.constData());
    }

private:
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

// TIDYFOLD_BIN_DIR has to be set for the run. Without it the result is just a slash and the name.
QString bin(const QString &name) { return qEnvironmentVariable("TIDYFOLD_BIN_DIR") + QLatin1Char('/') + name; }

// Forks a process that runs as the account "nobody" (uid 65534). With listen_path it
// listens there and accepts for `seconds`; with connect_path it connects there and
// holds the connection for `seconds`. Returns its pid.
pid_t fork_foreign_peer(const QByteArray &listen_path, const QByteArray &connect_path, int seconds)
{
    // The parent returns at once, before the child has bound or connected, so callers have to wait
    // for the effect they need. In the child the group changes first, because after setuid the
    // process may no longer change its group.
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // Only async-signal-safe calls from here on.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
        ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray &path = listen_path.isEmpty() ? connect_path : listen_path;
    // The zeroed address supplies the end of the string: at most sizeof(sun_path) - 1 bytes are
    // copied, so a zero byte remains and a longer path would be cut.
    for (int i = 0; i < path.size() && i < int(sizeof(address.sun_path)) - 1; ++i)
        address.sun_path[i] = path[i];
    if (!listen_path.isEmpty()) {
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(fd, 8) != 0)
            ::_exit(11);
        ::alarm(static_cast<unsigned>(seconds));
        // The loop has no exit of its own. The SIGALRM from alarm() ends the process by its
        // default action, so a test that stops early leaves no listener behind for long.
        for (;;) {
            const int client = ::accept(fd, nullptr, nullptr);
            if (client >= 0)
                ::close(client);
        }
    }
    // The nine bytes written after this are the eight letters of the word and its newline. The
    // sleep then keeps the connection open, so the server sees a client that is still there.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
        ::_exit(12);
    ::write(fd, "activate\n", 9);
    ::sleep(static_cast<unsigned>(seconds));
    ::_exit(0);
}

// SIGKILL cannot be caught, so the wait ends soon. Waiting also reaps the child, and its socket
// has no listener once this returns.
void end_child(pid_t pid)
{
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void server_name_data()
    {
        QTest::addColumn<QByteArray>("logname");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<bool>("packaged");
        QTest::addColumn<QString>("expected");
        // The expected names are written out in full, so a change in how they are derived shows up
        // here. This row and the next differ just in the build kind and expect different names,
        // which keeps a packaged copy and a source copy apart.
        QTest::newRow("packaged") << QByteArray("user1") << QByteArray() << true << "tidyfold_e64adf26eb1bd9f9";
        QTest::newRow("source") << QByteArray("user1") << QByteArray() << false << "tidyfold_5006ed6509697e08";
        // LOGNAME is set but empty here, and USER is used instead. In the last row both are null
        // and thus unset, and a fixed name is still expected.
        QTest::newRow("USER when LOGNAME is empty") << QByteArray("") << QByteArray("bob") << false
                                                   << "tidyfold_4f16d22a2f3576b8";
        QTest::newRow("no login name") << QByteArray() << QByteArray() << false << "tidyfold_85332cc3ec01f77b";
    }
    void server_name()
    {
        QFETCH(QByteArray, logname);
        QFETCH(QByteArray, user);
        QFETCH(bool, packaged);
        QFETCH(QString, expected);
        EnvGuard env;
        env.set("LOGNAME", logname);
        env.set("USER", user);
        // These two are removed as well, so the login of the machine running the test cannot slip
        // into the name.
        env.set("LNAME", QByteArray());
        env.set("USERNAME", QByteArray());
        tidyfold::set_build_kind_for_testing(packaged);
        const QString name = tidyfold::_single_instance_server_name();
        // The reset comes before the comparison because a failing QCOMPARE leaves the function,
        // and the forced build kind would then stay on for later tests.
        tidyfold::set_build_kind_for_testing(std::nullopt);
        QCOMPARE(name, expected);

        env.set("XDG_SESSION_ID", "0042");
        // The forced build kind is gone by now, so the candidates are compared with each other and
        // not with the expected name. Session "0042" gives the suffix "_s42": the leading zeros
        // are dropped.
        const QStringList candidates = tidyfold::_single_instance_server_candidates();
        QCOMPARE(candidates.size(), 2);
        QCOMPARE(candidates.at(1), candidates.at(0) + "_s42");
    }

    void names_are_trimmed_and_kept_in_order()
    {
        // Blanks around a name go and blank names are dropped, but the second "a" stays: five
        // inputs give three names.
        SingleInstanceChannel channel(QStringList{" a ", "", "  ", "b", "a"});
        QCOMPARE(channel.server_names(), (QStringList{"a", "b", "a"}));
        SingleInstanceChannel none(QStringList{});
        QVERIFY(!none.request_existing_activation());
        QVERIFY(!none.start_listening());
        QVERIFY(!none.existing_instance_detected());
    }

    void the_socket_is_private_to_the_user()
    {
        TempHome home;
        SingleInstanceChannel channel(QStringLiteral("tidyfold_test"));
        QVERIFY(channel.start_listening());
        const QString path = tidyfold::single_instance_socket_path("tidyfold_test");
        QCOMPARE(path, home.filePath("runtime/tidyfold_test"));
        // The mask picks the read and write bits of group and others, and none of them may be set.
        QCOMPARE(QFile::permissions(path) & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
                 QFile::Permissions());

        // Without XDG_RUNTIME_DIR the socket goes to a 0700 folder of ours, not /tmp.
        qunsetenv("XDG_RUNTIME_DIR");
        const QString fallback = tidyfold::single_instance_socket_path("tidyfold_test");
        QVERIFY2(fallback.startsWith(home.filePath("cache/Tidyfold/")), qPrintable(fallback));
        QCOMPARE(QFile::permissions(QFileInfo(fallback).absolutePath()) & 0077, QFile::Permissions());
    }

    void held_names_stale_sockets_and_fallback_names()
    {
        TempHome home;
        // A socket left behind by a copy that crashed is cleared and claimed.
        {
            // Binding creates the socket file and closing the descriptor does not remove it. What
            // remains is a path with nobody listening, as after a crash.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(home.filePath("runtime/tidyfold_a"));
            qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
            ::close(fd);
            QVERIFY(QFileInfo::exists(home.filePath("runtime/tidyfold_a")));
        }
        SingleInstanceChannel first(QStringList{"tidyfold_a", "tidyfold_a_s1"});
        QVERIFY(first.start_listening());
        QCOMPARE(first.listening_name(), QStringLiteral("tidyfold_a"));

        // A name held by a running copy that answers: detected, no listening.
        SingleInstanceChannel second(QStringList{"tidyfold_a", "tidyfold_a_s1"});
        // The fallback name is still free, yet the second channel does not take it: a running copy
        // that answers ends the search.
        QVERIFY(!second.start_listening());
        QVERIFY(second.existing_instance_detected());
        int activations = 0;
        // QTRY_COMPARE evaluates its expression more than once and the call empties the count, so
        // the results are added up. One on the first try and zero on the next still make 1.
        QTRY_COMPARE(activations += first.consume_pending_activations(), 1);
        QCOMPARE(first.consume_pending_activations(), 0);

        // Every pending connection counts, also one that sends nothing.
        QSignalSpy spy(&first, &SingleInstanceChannel::activation_requested);
        QLocalSocket silent1, silent2;
        silent1.connectToServer(home.filePath("runtime/tidyfold_a"));
        silent2.connectToServer(home.filePath("runtime/tidyfold_a"));
        QVERIFY(silent1.waitForConnected(1000) && silent2.waitForConnected(1000));
        QTRY_COMPARE(spy.count(), 2);
        QCOMPARE(first.consume_pending_activations(), 2);
    }

    void a_socket_of_another_account_is_not_a_running_copy()
    {
        // Only root may switch to another uid, so without it the child would exit with code 10.
        if (::getuid() != 0)
            QSKIP("needs root to run a peer as another account");
        QTemporaryDir shared;  // a folder the other account can use
        QFile::setPermissions(shared.path(), QFile::Permissions(0x7777));
        const QString planted = shared.filePath("tidyfold_x");

        const pid_t squatter = fork_foreign_peer(QFile::encodeName(planted), {}, 20);
        // The child may not have bound yet when fork returns, so the test waits for the socket
        // file to appear.
        QTRY_VERIFY(QFileInfo::exists(planted));
        SingleInstanceChannel channel(planted);
        // The squatter accepts its clients, so a peer that takes the connection is not enough for
        // a true result.
        QVERIFY(!channel._request_existing_activation_for(planted, 300));
        end_child(squatter);

        // And a client of another account is not an activation request.
        SingleInstanceChannel server(planted);
        // The killed squatter left its socket file at this path, so the server has to clear it
        // before it can listen.
        QVERIFY(server.start_listening());
        QFile::setPermissions(planted, QFile::Permissions(0x7777));  // let it connect at all
        QSignalSpy spy(&server, &SingleInstanceChannel::activation_requested);
        const pid_t client = fork_foreign_peer({}, QFile::encodeName(planted), 5);
        // Proving that nothing arrives takes a fixed wait. qWait runs the event loop, so a wrongly
        // counted client would show up, and the client holds its connection for 5 seconds, well
        // past these 500 ms.
        QTest::qWait(500);
        end_child(client);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(server.consume_pending_activations(), 0);
    }

    void a_second_start_hands_over_and_exits()
    {
        TempHome home;
        // The program runs without its start-up update check: the test asks
        // no name service and reaches no server.
        QVERIFY(tidyfold::testing::write_file(home.filePath("config/Tidyfold/tidyfold_settings.json"),
                                              R"({"check_updates_at_start": false})"));
        QProcess first;
        // The environment is copied after TempHome is set up, so both programs use the same
        // temporary folders and meet at the same socket.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_LOGGING_RULES", "tidyfold.program.debug=true");
        first.setProcessEnvironment(env);
        first.setProcessChannelMode(QProcess::SeparateChannels);
        first.start(bin("tidyfold"), {});
        QVERIFY(first.waitForStarted());
        const QString name = tidyfold::_single_instance_server_candidates().first();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(home.filePath("runtime/" + name)), 10000);

        // The second round passes the flag with blanks and in capitals, and the hand-over has to
        // work just the same.
        for (const QStringList &args : {QStringList{}, QStringList{" --STARTUP-LAUNCH "}}) {
            QProcess second;
            second.setProcessEnvironment(env);
            QElapsedTimer timer;
            timer.start();
            second.start(bin("tidyfold"), args);
            QVERIFY(second.waitForFinished(5000));
            // The clock starts before the process does, so loading the program counts toward the
            // second it may take.
            QVERIFY2(timer.elapsed() < 1000, QByteArray::number(timer.elapsed()));
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.exitCode(), 0);
            QVERIFY(second.readAllStandardError().contains("handed over"));
        }
        QByteArray first_log;
        // Log text arrives in pieces and reading removes it from the process. Collecting it in one
        // buffer also counts a word split over two reads. Two is one activation for each second
        // start.
        QTRY_COMPARE((first_log += first.readAllStandardError()).count("activate_main_window"), 2);
        QCOMPARE(first.state(), QProcess::Running);
        first.terminate();
        QVERIFY(first.waitForFinished(5000));
    }
};

TIDYFOLD_TEST_CLASS(SingleInstanceTest);
#include "test_single_instance.moc"
