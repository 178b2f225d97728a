#include "platform/file_attributes.h"
#include "platform/file_replace.h"
#include "support/read_as_nobody.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <map>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

using namespace tidyfold;

namespace {

using Attributes = std::map<QByteArray, QByteArray>;

// A ramfs (a file system that keeps no extended attributes) mounted for the
// length of a test; root only.
class RamfsMount {
public:
    explicit RamfsMount(const QString &at) : m_target(QFile::encodeName(at))
    {
        if (::mount("none", m_target.constData(), "ramfs", 0, nullptr) != 0)
            m_error = errno;
    }
    ~RamfsMount()
    {
        if (m_error == 0)
            ::umount2(m_target.constData(), MNT_DETACH);
    }
    RamfsMount(const RamfsMount &) = delete;
    RamfsMount &operator=(const RamfsMount &) = delete;
    bool mounted() const { return m_error == 0; }
    QString why_not() const
    {
        return QStringLiteral("a ramfs cannot be mounted here (%1); run the test as root to include it")
            .arg(QString::fromLocal8Bit(std::strerror(m_error)));
    }

private:
    QByteArray m_target;
    int m_error = 0;
};

bool write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray read_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every extended attribute of a file, read with the system calls themselves.
Attributes attributes_of(const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    Attributes out;
    QByteArray names(65536, '\0');
    const ssize_t n = ::listxattr(file.constData(), names.data(), size_t(names.size()));
    if (n <= 0)
        return out;
    names.resize(n);
    for (const QByteArray &name : names.split('\0')) {
        if (name.isEmpty())
            continue;
        QByteArray value(65536, '\0');
        const ssize_t length = ::getxattr(file.constData(), name.constData(), value.data(), size_t(value.size()));
        value.resize(length < 0 ? 0 : length);
        out[name] = value;
    }
    return out;
}

bool set_attributes(const QString &path, const Attributes &attributes)
{
    for (const auto &[name, value] : attributes)
        if (::setxattr(QFile::encodeName(path).constData(), name.constData(), value.constData(), size_t(value.size()),
                       0) != 0)
            return false;
    return true;
}

// An access control list as the system keeps it in system.posix_acl_access:
// a version, then (tag, permissions, id) entries in tag order. `named` is
// the permissions of user 65534 (nobody); the mask is that of the group and
// named entries.
QByteArray access_list(int owner, int group, int named, int other, int mask)
{
    const auto entry = [](quint16 tag, quint16 perm, quint32 id) {
        QByteArray e;
        for (int i = 0; i < 2; ++i)
            e += char((tag >> (8 * i)) & 0xFF);
        for (int i = 0; i < 2; ++i)
            e += char((perm >> (8 * i)) & 0xFF);
        for (int i = 0; i < 4; ++i)
            e += char((id >> (8 * i)) & 0xFF);
        return e;
    };
    constexpr quint32 NONE = 0xFFFFFFFF;
    return QByteArray("\x02\0\0\0", 4) + entry(0x01, quint16(owner), NONE) + entry(0x02, quint16(named), 65534) +
           entry(0x04, quint16(group), NONE) + entry(0x10, quint16(mask), NONE) + entry(0x20, quint16(other), NONE);
}

const QByteArray ACCESS_ACL("system.posix_acl_access");
const QByteArray DEFAULT_ACL("system.posix_acl_default");

std::optional<QByteArray> attribute(const QString &path, const QByteArray &name)
{
    const Attributes all = attributes_of(path);
    const auto it = all.find(name);
    return it == all.end() ? std::nullopt : std::optional<QByteArray>(it->second);
}

bool set_attribute(const QString &path, const QByteArray &name, const QByteArray &value)
{
    return ::setxattr(QFile::encodeName(path).constData(), name.constData(), value.constData(), size_t(value.size()),
                      0) == 0;
}

unsigned mode_of(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

}  // namespace

Q_DECLARE_METATYPE(Attributes)

class FileReplaceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A new version of a file takes the desktop's tags, ratings and comments
    // (user attributes) of the one it replaces; where they cannot be carried
    // over, the old file stays.
    void replace_keeps_user_attributes_data()
    {
        QTest::addColumn<QString>("place");  // "disk", "ramfs" (both files) or "new on ramfs"
        QTest::addColumn<Attributes>("attributes");
        QTest::addColumn<bool>("replaced");
        const Attributes tags{{"user.xdg.tags", "holiday,beach"},
                              {"user.xdg.comment", "Grandma\xE2\x80\x99s garden"},
                              {"user.baloo.rating", "8"},
                              {"user.binary", QByteArray("\0\x01\xFF\0", 4)},
                              {"user.long", QByteArray(3000, 'x')},
                              {"user.empty", QByteArray()}};
        QTest::newRow("tags, rating, comment, binary and empty values") << "disk" << tags << true;
        QTest::newRow("trusted and security attributes (the superuser's)")
            << "disk" << Attributes{{"trusted.tidyfold.origin", "scanner"}, {"security.tidyfold.label", "family"}}
            << true;
        QTest::newRow("no attributes") << "disk" << Attributes{} << true;
        QTest::newRow("file system without attributes") << "ramfs" << Attributes{} << true;
        QTest::newRow("an attribute the new file cannot take")
            << "new on ramfs" << Attributes{{"user.xdg.tags", "holiday"}} << false;
    }
    void replace_keeps_user_attributes()
    {
        QFETCH(QString, place);
        QFETCH(Attributes, attributes);
        QFETCH(bool, replaced);
        QTemporaryDir dir;
        const QString ramfs = dir.filePath(QStringLiteral("ramfs"));
        QVERIFY(QDir().mkpath(ramfs));
        std::optional<RamfsMount> mount;
        if (place != QLatin1String("disk")) {
            mount.emplace(ramfs);
            if (!mount->mounted())
                QSKIP(qPrintable(mount->why_not()));
        }
        const QString target = (place == QLatin1String("ramfs") ? ramfs : dir.path()) + QStringLiteral("/photo.jpg");
        QVERIFY(write_bytes(target, "old"));
        if (!set_attributes(target, attributes))
            QSKIP(::geteuid() != 0 && !attributes.begin()->first.startsWith("user.")
                      ? "only the superuser may set trusted and security attributes"
                      : "the temporary folder's file system keeps no user attributes");
        const QString folder = place == QLatin1String("disk") ? dir.path() : ramfs;
        const QString replacement = platform::create_temp_file(folder);
        QVERIFY(!replacement.isEmpty());
        QVERIFY(write_bytes(replacement, "new"));

        QString error;
        int code = 0;
        QCOMPARE(platform::replace_file_keeping_mode(replacement, target, &error, &code), replaced);
        if (replaced) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(read_bytes(target), QByteArray("new"));
            QVERIFY(!QFile::exists(replacement));
            QCOMPARE(attributes_of(target), attributes);
        } else {
            QVERIFY2(error.contains(QLatin1String("user.xdg.tags")), qPrintable(error));
            QCOMPARE(code, ENOTSUP);
            QCOMPARE(read_bytes(target), QByteArray("old"));
            QCOMPARE(attributes_of(target), attributes);
            QVERIFY(QFile::exists(replacement));
        }
    }

    // A new version grants exactly what the old one did: its access control
    // list comes along (the group entry stays below the mask), a list the
    // folder would give a new file is taken off, and where the list cannot be
    // carried the old file stays.
    void replace_keeps_access_rights_data()
    {
        QTest::addColumn<QByteArray>("acl");  // empty: none
        QTest::addColumn<unsigned>("mode");
        QTest::addColumn<bool>("folder_default");  // the folder gives new files a list granting nobody rw-
        QTest::addColumn<bool>("new_on_ramfs");
        QTest::addColumn<bool>("nobody_reads");
        QTest::newRow("user 65534 may read (mode 640)") << access_list(6, 4, 4, 0, 4) << 0640u << false << false << true;
        QTest::newRow("group below the mask") << access_list(6, 4, 6, 0, 6) << 0660u << false << false << true;
        QTest::newRow("no list, in a folder with a default list") << QByteArray() << 0600u << true << false << false;
        QTest::newRow("a list the new file cannot take") << access_list(6, 4, 4, 0, 4) << 0640u << false << true
                                                         << true;
    }
    void replace_keeps_access_rights()
    {
        QFETCH(QByteArray, acl);
        QFETCH(unsigned, mode);
        QFETCH(bool, folder_default);
        QFETCH(bool, new_on_ramfs);
        QFETCH(bool, nobody_reads);
        QTemporaryDir dir;
        // Anyone may pass through to the file, so that its own rights decide.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString target = dir.filePath(QStringLiteral("photo.jpg"));
        QVERIFY(write_bytes(target, "old"));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), mode) == 0);
        // A group user 65534 is not in (the superuser's own groups stay with
        // it below): only the list lets it read.
        if (::geteuid() == 0)
            QVERIFY(::chown(QFile::encodeName(target).constData(), 0, 4321) == 0);
        if (!acl.isEmpty() && !set_attribute(target, ACCESS_ACL, acl))
            QSKIP("the temporary folder's file system keeps no access control lists");
        if (folder_default && !set_attribute(dir.path(), DEFAULT_ACL, access_list(6, 0, 6, 0, 6)))
            QSKIP("the temporary folder's file system keeps no access control lists");
        QCOMPARE(mode_of(target), mode);
        std::optional<RamfsMount> mount;
        QString folder = dir.path();
        if (new_on_ramfs) {
            folder = dir.filePath(QStringLiteral("ramfs"));
            QVERIFY(QDir().mkpath(folder));
            mount.emplace(folder);
            if (!mount->mounted())
                QSKIP(qPrintable(mount->why_not()));
        }
        const QString replacement = platform::create_temp_file(folder);
        QVERIFY(!replacement.isEmpty());
        QVERIFY(write_bytes(replacement, "new"));
        if (folder_default)
            QVERIFY(attribute(replacement, ACCESS_ACL).has_value());  // what the folder gave it

        QString error;
        const bool replaced = platform::replace_file_keeping_mode(replacement, target, &error);
        QCOMPARE(replaced, !new_on_ramfs);
        if (!replaced)
            QVERIFY2(error.contains(QString::fromLatin1(ACCESS_ACL)), qPrintable(error));
        QCOMPARE(read_bytes(target), replaced ? QByteArray("new") : QByteArray("old"));
        QCOMPARE(attribute(target, ACCESS_ACL), acl.isEmpty() ? std::nullopt : std::optional<QByteArray>(acl));
        QCOMPARE(mode_of(target), mode);
        // Read as user 65534 itself (the superuser only may become it).
        if (::geteuid() != 0)
            return;
        const tidyfold::testing::ReadAsNobody nobody;
        QVERIFY(nobody.active());
        QFile file(target);
        QCOMPARE(file.open(QIODevice::ReadOnly), nobody_reads);
    }
};

TIDYFOLD_TEST_CLASS(FileReplaceTest);
#include "test_file_replace.moc"
