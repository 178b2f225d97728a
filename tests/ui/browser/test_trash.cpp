#include "platform/trash.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <unistd.h>

using namespace tidyfold;
using tidyfold::testing::TempHome;
using tidyfold::testing::write_file;

namespace {
// Runs the test body from a scratch folder, so that a move into "./files"
// of the current folder would show up there.
class CurrentFolder {
public:
    explicit CurrentFolder(const QString &dir) : m_saved(QDir::currentPath()) { QDir::setCurrent(dir); }
    ~CurrentFolder() { QDir::setCurrent(m_saved); }

private:
    QString m_saved;
};

QString read_text(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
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
            qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("nowhere/share")).toLocal8Bit());
            expected_trash = home.filePath(QStringLiteral("nowhere/share/Trash"));
        } else if (data_home == QLatin1String("unset")) {
            qunsetenv("XDG_DATA_HOME");
            expected_trash = home.filePath(QStringLiteral(".local/share/Trash"));
        }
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
        QCOMPARE(r.code, ENOENT);
        QCOMPARE(r.error, QStringLiteral("Trash operation failed or was aborted (code %1)").arg(ENOENT));
    }

    // When the trash cannot be set up the file stays where it is: nothing is
    // deleted and nothing lands in the current folder.
    void unusable_trash_leaves_file()
    {
        TempHome home;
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
            _send_to_recycle_bin(photo);
            QFAIL("no error thrown");
        } catch (const RecycleBinError &e) {
            QVERIFY(QString::fromStdString(e.what()).startsWith(
                QStringLiteral("Trash operation failed or was aborted (code ")));
        }
        QVERIFY(QFileInfo::exists(photo));
    }

    void refused_move_leaves_file()
    {
        if (::geteuid() == 0)
            QSKIP("running as root: folder permissions do not stop a move");
        TempHome home;
        const QString dir = home.filePath(QStringLiteral("locked"));
        const QString photo = dir + QStringLiteral("/photo.jpg");
        QVERIFY(write_file(photo, "keep me"));
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const TrashResult r = move_to_trash(photo);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(!r.ok);
        QCOMPARE(read_text(photo), QStringLiteral("keep me"));
    }

    void only_trash_folders_are_accepted()
    {
        TempHome home;
        const QString loose = home.filePath(QStringLiteral("files/photo.jpg"));
        QVERIFY(write_file(loose, "x"));
        QVERIFY(write_file(home.filePath(QStringLiteral("info/photo.jpg.trashinfo")), "[Trash Info]\n"));
        QVERIFY(!is_trashed_item_path(loose));
        QVERIFY(!is_trashed_item_path(QStringLiteral("./files/photo.jpg")));
    }
};

TIDYFOLD_TEST_CLASS(TrashTest);
#include "test_trash.moc"
