/*
 * Tests moving files into the desktop trash, where the file goes to the "files" folder and a
 * matching ".trashinfo" record to "info". Each case builds its own TempHome, puts files in place,
 * calls the trash functions and then checks the result against what is on disk. For refused moves
 * the checks turn round: the file must still be there with its contents. Two helpers shape the
 * process for this: one changes the current folder for a scope, the other runs code without root
 * rights.
 */
#include "platform/trash.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <QDateTime>
#include <QDirIterator>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tidyfold;
using tidyfold::testing::TempHome;
using tidyfold::testing::write_file;

namespace {
// Runs the test body from a scratch folder, so that a move into "./files"
// of the current folder would show up there.
class CurrentFolder {
public:
    // The old folder is read before the switch. Declare the object after the QTemporaryDir it
    // points to: it is then destroyed first, and the process has left the folder before the folder
    // is removed.
    explicit CurrentFolder(const QString &dir) : m_saved(QDir::currentPath()) { QDir::setCurrent(dir); }
    ~CurrentFolder() { QDir::setCurrent(m_saved); }

private:
    QString m_saved;
};

// Gives an empty string when the file cannot be opened, so comparing with a text that is not empty
// also proves that the file exists.
QString read_text(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

constexpr uid_t NOBODY = 65534;

// Runs `body` as an unprivileged user, so that folder permissions bind as
// they do for a user: directly when the tests do not run as root, otherwise
// in a child process that gives `tree` to "nobody" and becomes it. The child
// is killed when it has not finished after 20 s (a move that loops). Returns
// the body's value, or -1 when it did not end by itself.
int as_unprivileged(const QString &tree, const std::function<int()> &body)
{
    if (::geteuid() != 0)
        return body();
    // Hidden and System are needed to reach dot files and broken links; entries left out would
    // stay root's and could fail the body for the wrong reason. lchown changes a link itself, not
    // its target.
    QDirIterator it(tree, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    ::lchown(QFile::encodeName(tree).constData(), NOBODY, NOBODY);
    while (it.hasNext())
        ::lchown(QFile::encodeName(it.next()).constData(), NOBODY, NOBODY);
    // The switch of user happens in a child because a process that gives up root this way cannot
    // take it back, and later tests need the parent unchanged.
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);
        // The group goes first: once the user is no longer root, setgid() would be refused.
        // _exit() ends the child without running exit handlers, which belong to the parent.
        if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)
            ::_exit(126);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // An exit status holds 8 bits, so the body has to return 0 to 255. 126 means that the switch
    // of user failed; a child ended by the alarm signal did not exit and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The name in bytes, as file systems limit it: an accented letter is one character but two bytes
// in UTF-8.
QByteArray name_of(const QString &path) { return QFile::encodeName(QFileInfo(path).fileName()); }
}  // namespace

class TrashTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void moves_file_into_trash_data()
    {
        QTest::addColumn<QString>("data_home");  // "set", "missing" or "unset"
        QTest::newRow("data folder exists") << "set";
        QTest::newRow("data folder missing") << "missing";
        QTest::newRow("no XDG_DATA_HOME and no ~/.local/share") << "unset";
    }

    void moves_file_into_trash()
    {
        QFETCH(QString, data_home);
        TempHome home;
        QString expected_trash = home.filePath(QStringLiteral("data/Trash"));
        if (data_home == QLatin1String("missing")) {
            // Two missing levels, so the move has to make the whole chain of folders.
            qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("nowhere/share")).toLocal8Bit());
            expected_trash = home.filePath(QStringLiteral("nowhere/share/Trash"));
        } else if (data_home == QLatin1String("unset")) {
            qunsetenv("XDG_DATA_HOME");
            expected_trash = home.filePath(QStringLiteral(".local/share/Trash"));
        }
        // Makes sure the move itself has to create the trash, so the permissions checked below are
        // the ones it sets.
        QVERIFY(!QFileInfo::exists(expected_trash));

        QTemporaryDir scratch;
        CurrentFolder cwd(scratch.path());
        const QString photo = home.filePath(QStringLiteral("library/2021/photo.jpg"));
        QVERIFY(write_file(photo, "jpeg bytes"));

        const TrashResult r = move_to_trash(photo);
        QVERIFY2(r.ok, qPrintable(r.detail));
        QCOMPARE(r.trash_path, expected_trash + QStringLiteral("/files/photo.jpg"));
        QVERIFY(!QFileInfo::exists(photo));
        QCOMPARE(read_text(r.trash_path), QStringLiteral("jpeg bytes"));
        const QString info = read_text(expected_trash + QStringLiteral("/info/photo.jpg.trashinfo"));
        QVERIFY2(info.contains(QStringLiteral("Path=") + photo), qPrintable(info));
        // In QFileDevice flags 0x0070 is the group and 0x0007 the others, so the trash folder must
        // be open to its owner only.
        QCOMPARE(QFileInfo(expected_trash).permissions() & 0x0077, QFileDevice::Permissions());
        QVERIFY(!QFileInfo::exists(scratch.filePath(QStringLiteral("files"))));
    }

    void same_name_twice_keeps_both()
    {
        TempHome home;
        const QString a = home.filePath(QStringLiteral("a/img.png"));
        const QString b = home.filePath(QStringLiteral("b/img.png"));
        QVERIFY(write_file(a, "first"));
        QVERIFY(write_file(b, "second"));
        const TrashResult ra = move_to_trash(a);
        const TrashResult rb = move_to_trash(b);
        QVERIFY(ra.ok && rb.ok);
        QVERIFY(ra.trash_path != rb.trash_path);
        QCOMPARE(read_text(ra.trash_path), QStringLiteral("first"));
        QCOMPARE(read_text(rb.trash_path), QStringLiteral("second"));
        QVERIFY(is_trashed_item_path(rb.trash_path));
    }

    void missing_file_is_an_error()
    {
        TempHome home;
        const TrashResult r = move_to_trash(home.filePath(QStringLiteral("gone.jpg")));
        QVERIFY(!r.ok);
        // The code is the plain errno value, and the message carries the same number.
        QCOMPARE(r.code, ENOENT);
        QCOMPARE(r.error, QStringLiteral("Trash operation failed or was aborted (code %1)").arg(ENOENT));
    }

    // When the trash cannot be set up the file stays where it is: nothing is
    // deleted and nothing lands in the current folder.
    void unusable_trash_leaves_file()
    {
        TempHome home;
        // A plain file where the "files" folder belongs keeps the trash from being set up, even
        // for root, whom permissions would not stop.
        QVERIFY(write_file(home.filePath(QStringLiteral("data/Trash/files")), "not a folder"));
        QTemporaryDir scratch;
        CurrentFolder cwd(scratch.path());
        const QString photo = home.filePath(QStringLiteral("photo.jpg"));
        QVERIFY(write_file(photo, "keep me"));

        const TrashResult r = move_to_trash(photo);
        QVERIFY(!r.ok);
        QVERIFY(!r.detail.isEmpty());
        QCOMPARE(read_text(photo), QStringLiteral("keep me"));
        QVERIFY(QDir(scratch.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

        try {
            // The same failure through the throwing call. QFAIL is reached only when nothing was
            // thrown.
            _send_to_recycle_bin(photo);
            QFAIL("no error thrown");
        } catch (const TrashError &e) {
            QVERIFY(QString::fromStdString(e.what()).startsWith(
                QStringLiteral("Trash operation failed or was aborted (code ")));
        }
        QVERIFY(QFileInfo::exists(photo));
    }

    // A folder the user may not write ends the move with its reason at once,
    // where the desktop's own trash call spun for ever: the item's own folder,
    // or the trash's "info" or "files" folder made read-only.
    void refused_move_leaves_file_data()
    {
        QTest::addColumn<QString>("locked");
        QTest::newRow("item's folder") << "library";
        QTest::newRow("trash info folder") << "data/Trash/info";
        QTest::newRow("trash files folder") << "data/Trash/files";
    }

    void refused_move_leaves_file()
    {
        QFETCH(QString, locked);
        TempHome home;
        const QString photo = home.filePath(QStringLiteral("library/photo.jpg"));
        QVERIFY(write_file(photo, "keep me"));
        QVERIFY(ensure_home_trash());
        const QString dir = home.filePath(locked);
        // Read and execute without write: the folder can be entered and listed, but no entry can
        // be added, renamed or removed.
        QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        // The checks come back as a number because the body may run in a child process, where a
        // failed QVERIFY would not reach this test: 1 for a move that went through, 2 for a wrong
        // code or no reason, 0 for the expected refusal.
        const int outcome = as_unprivileged(home.path(), [&] {
            const TrashResult r = move_to_trash(photo);
            if (r.ok)
                return 1;
            if (r.code != EACCES || r.detail.isEmpty())
                return 2;
            return 0;
        });
        // Write permission comes back before the first check that can return early, so that the
        // temporary home can be removed.
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(outcome, 0);
        QCOMPARE(read_text(photo), QStringLiteral("keep me"));
        // With "files" locked a record can still be created in "info"; a failed move must not
        // leave it behind.
        QCOMPARE(QDir(home.filePath(QStringLiteral("data/Trash/info"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
    }

    // Names whose ".trashinfo" record would not fit in 255 bytes are shortened
    // in the trash (the extension kept, no character cut in half), and a second
    // item of the same long name gets a numbered one; the record still holds
    // the whole original path.
    void long_names_are_shortened_data()
    {
        // ".trashinfo" takes 10 bytes, so 245 is the longest name that fits: 241 + 4 + 10 = 255,
        // while 246 gives 256. The accented row has 1 + 124 * 2 + 5 = 254 bytes. Its leading x
        // puts the two-byte characters at odd offsets: 245 less the 5 of ".jpeg" leaves 240, and a
        // plain cut there would split a character.
        QTest::addColumn<QString>("name");
        QTest::newRow("245 bytes fits") << QString(241, QLatin1Char('a')) + QStringLiteral(".jpg");
        QTest::newRow("246 bytes") << QString(242, QLatin1Char('b')) + QStringLiteral(".jpg");
        QTest::newRow("255 bytes") << QString(251, QLatin1Char('c')) + QStringLiteral(".jpg");
        QTest::newRow("254 bytes of two-byte characters")
            << QStringLiteral("x") + QString(124, QChar(0xE9)) + QStringLiteral(".jpeg");
        QTest::newRow("no extension") << QString(255, QLatin1Char('d'));
    }

    void long_names_are_shortened()
    {
        QFETCH(QString, name);
        TempHome home;
        QVERIFY(QFile::encodeName(name).size() <= 255);
        const QString first = home.filePath(QStringLiteral("a/") + name);
        const QString second = home.filePath(QStringLiteral("b/") + name);
        QVERIFY(write_file(first, "first"));
        QVERIFY(write_file(second, "second"));
        const TrashResult ra = move_to_trash(first);
        const TrashResult rb = move_to_trash(second);
        QVERIFY2(ra.ok && rb.ok, qPrintable(ra.detail + QLatin1Char(' ') + rb.detail));
        QVERIFY(ra.trash_path != rb.trash_path);
        QCOMPARE(read_text(ra.trash_path), QStringLiteral("first"));
        QCOMPARE(read_text(rb.trash_path), QStringLiteral("second"));
        for (const TrashResult &r : {ra, rb}) {
            const QByteArray trashed = name_of(r.trash_path);
            QVERIFY(trashed.size() + 10 <= 255);
            // fromUtf8() puts a replacement character for broken bytes, so a name cut inside a
            // character would not come back the same.
            QCOMPARE(QString::fromUtf8(trashed).toUtf8(), trashed);  // still valid UTF-8
            const QString extension = QFileInfo(name).suffix();
            if (!extension.isEmpty())
                QVERIFY(QFileInfo(r.trash_path).suffix() == extension);
            QVERIFY(is_trashed_item_path(r.trash_path));
        }
        // Only the first of the two can keep a name that fits; the second has to differ from it.
        if (QFile::encodeName(name).size() <= 245)
            QCOMPARE(QFileInfo(ra.trash_path).fileName(), name);
        const QString info = read_text(home_trash_dir() + QStringLiteral("/info/") +
                                       QFileInfo(rb.trash_path).fileName() + QStringLiteral(".trashinfo"));
        QVERIFY2(info.contains(QStringLiteral("Path=") + QString::fromLatin1(QUrl::toPercentEncoding(second, "/"))),
                 qPrintable(info));
    }

    // The record is the one desktops read back: Path= percent-encoded byte
    // by byte, DeletionDate= in local time.
    void trash_info_record()
    {
        TempHome home;
        const QString photo = home.filePath(QStringLiteral("my photos/50% off #1.jpg"));
        QVERIFY(write_file(photo, "x"));
        // DeletionDate has whole seconds: a move at 12:00:00.9 is recorded as 12:00:00, which is
        // too early for a test that began at 12:00:00.5. The second of slack covers this.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const TrashResult r = move_to_trash(photo);
        QVERIFY2(r.ok, qPrintable(r.detail));
        // The record's own file name is not encoded, only the path inside it: space, % and #
        // become %20, %25 and %23.
        const QString info = read_text(home_trash_dir() + QStringLiteral("/info/50% off #1.jpg.trashinfo"));
        const QStringList lines = info.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), QStringLiteral("[Trash Info]"));
        QCOMPARE(lines.at(1), QStringLiteral("Path=") +
                                  QString::fromLatin1(QFile::encodeName(home.path()).replace(' ', "%20")) +
                                  QStringLiteral("/my%20photos/50%25%20off%20%231.jpg"));
        const QRegularExpression date(QStringLiteral("^DeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)$"));
        const QRegularExpressionMatch m = date.match(lines.at(2));
        QVERIFY2(m.hasMatch(), qPrintable(lines.at(2)));
        // A text without a zone is parsed as local time, so a record written in UTC would miss the
        // window wherever the two differ.
        const QDateTime when = QDateTime::fromString(m.captured(1), Qt::ISODate);
        QVERIFY(when >= before && when <= QDateTime::currentDateTime().addSecs(1));

        const TrashResult accented = move_to_trash(home.filePath(QStringLiteral("caf\u00e9.jpg")));
        QVERIFY(!accented.ok);  // nothing there yet
        QVERIFY(write_file(home.filePath(QStringLiteral("caf\u00e9.jpg")), "x"));
        QVERIFY(move_to_trash(home.filePath(QStringLiteral("caf\u00e9.jpg"))).ok);
        // The accented letter is the bytes C3 A9 in UTF-8, and each is encoded on its own.
        QVERIFY(read_text(home_trash_dir() + QStringLiteral("/info/caf\u00e9.jpg.trashinfo"))
                    .contains(QStringLiteral("/caf%C3%A9.jpg\n")));
    }

    // A name taken in "files" by an item whose record is gone is never
    // replaced; the new item takes the next number.
    void orphan_in_files_is_kept()
    {
        TempHome home;
        QVERIFY(ensure_home_trash());
        // Without a record the name is still free in "info", so looking there alone would pick one
        // already taken in "files".
        QVERIFY(write_file(home_trash_dir() + QStringLiteral("/files/img.png"), "orphan"));
        const QString photo = home.filePath(QStringLiteral("img.png"));
        QVERIFY(write_file(photo, "new"));
        const TrashResult r = move_to_trash(photo);
        QVERIFY2(r.ok, qPrintable(r.detail));
        QCOMPARE(r.trash_path, home_trash_dir() + QStringLiteral("/files/img (2).png"));
        QCOMPARE(read_text(home_trash_dir() + QStringLiteral("/files/img.png")), QStringLiteral("orphan"));
        QCOMPARE(read_text(r.trash_path), QStringLiteral("new"));
    }

    // An item on another file system goes to that file system's own
    // ".Trash-<uid>" at its top, with Path= relative to the top; it is never
    // copied into the home trash.
    void other_file_system_uses_its_top_trash()
    {
        TempHome home;
        QVERIFY(ensure_home_trash());
        struct stat home_st, shm_st;
        // Different st_dev values show that the home and /dev/shm are separate file systems;
        // otherwise the case under test does not arise.
        if (::stat("/dev/shm", &shm_st) != 0 || ::stat(QFile::encodeName(home.path()).constData(), &home_st) != 0 ||
            shm_st.st_dev == home_st.st_dev || ::access("/dev/shm", W_OK) != 0)
            QSKIP("needs a writable /dev/shm on a file system of its own");
        const QString top_trash = QStringLiteral("/dev/shm/.Trash-") + QString::number(::getuid());
        // /dev/shm is shared with the running system, so a trash that was there before must
        // survive the cleanup.
        const bool had_trash = QFileInfo::exists(top_trash);
        QTemporaryDir away(QStringLiteral("/dev/shm/tidyfold-trash-XXXXXX"));
        QVERIFY(away.isValid());
        const QString photo = away.filePath(QStringLiteral("photo.jpg"));
        QVERIFY(write_file(photo, "elsewhere"));
        const TrashResult r = move_to_trash(photo);
        // The record is read and the leftovers removed before the first check on the result,
        // because a failed QVERIFY returns at once and would leave them in /dev/shm.
        QString info;
        if (r.ok)
            info = read_text(top_trash + QStringLiteral("/info/") + QFileInfo(r.trash_path).fileName() +
                             QStringLiteral(".trashinfo"));
        if (r.ok) {
            QFile::remove(r.trash_path);
            QFile::remove(top_trash + QStringLiteral("/info/") + QFileInfo(r.trash_path).fileName() +
                          QStringLiteral(".trashinfo"));
        }
        if (!had_trash)
            QDir(top_trash).removeRecursively();
        QVERIFY2(r.ok, qPrintable(r.detail));
        QVERIFY(r.trash_path.startsWith(top_trash + QStringLiteral("/files/")));
        // The newline in front ties the match to the start of a line, and the value starts with
        // the temporary folder's name, without /dev/shm.
        QVERIFY2(info.contains(QStringLiteral("\nPath=") + QFileInfo(away.path()).fileName() +
                               QStringLiteral("/photo.jpg\n")),
                 qPrintable(info));
        QVERIFY(QDir(home_trash_dir() + QStringLiteral("/files")).isEmpty());
    }

    void only_trash_folders_are_accepted()
    {
        TempHome home;
        // A "files" and "info" pair with a matching record is not enough; the folders must belong
        // to a trash.
        const QString loose = home.filePath(QStringLiteral("files/photo.jpg"));
        QVERIFY(write_file(loose, "x"));
        QVERIFY(write_file(home.filePath(QStringLiteral("info/photo.jpg.trashinfo")), "[Trash Info]\n"));
        QVERIFY(!is_trashed_item_path(loose));
        QVERIFY(!is_trashed_item_path(QStringLiteral("./files/photo.jpg")));
    }
};

TIDYFOLD_TEST_CLASS(TrashTest);
#include "test_trash.moc"
