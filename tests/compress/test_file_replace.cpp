#include "platform/file_attributes.h"
#include "platform/file_replace.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <map>
#include <sys/mount.h>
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
            QSKIP("the temporary folder's file system keeps no user attributes");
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
};

TIDYFOLD_TEST_CLASS(FileReplaceTest);
#include "test_file_replace.moc"
