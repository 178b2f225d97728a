#include "platform/file_replace.h"

#include "platform/fd_io.h"
#include "platform/file_attributes.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tidyfold::platform {

namespace {

void set_error(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

void set_code(int *code, int value)
{
    if (code)
        *code = value;
}

}  // namespace

QString create_unique_file(const QString &folder, const QString &prefix, const QString &suffix, QString *error,
                           int *error_code)
{
    const QString dir = folder.isEmpty() ? QStringLiteral(".") : folder;
    int code = 0;
    for (int attempt = 0; attempt < 64; ++attempt) {
        const quint64 random = QRandomGenerator::global()->generate64();
        const QString name = prefix + QString::number(random, 36) + suffix;
        const QString path = QDir(dir).filePath(name);
        const UniqueFd fd(::open(QFile::encodeName(path).constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd)
            return path;
        code = errno;
        if (code != EEXIST)
            break;
    }
    set_error(error, QStringLiteral("cannot create a temporary file in %1: %2").arg(dir, errno_text(code)));
    set_code(error_code, code);
    return {};
}

QString create_temp_file(const QString &folder, QString *error, int *code)
{
    return create_unique_file(folder, TEMP_FILE_PREFIX, TEMP_FILE_SUFFIX, error, code);
}

bool is_temp_file_name(const QString &name)
{
    if (!name.startsWith(TEMP_FILE_PREFIX) || !name.endsWith(TEMP_FILE_SUFFIX))
        return false;
    const qsizetype middle = name.size() - TEMP_FILE_PREFIX.size() - TEMP_FILE_SUFFIX.size();
    if (middle <= 0)
        return false;
    for (const QChar c : QStringView(name).mid(TEMP_FILE_PREFIX.size(), middle)) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))))
            return false;
    }
    return true;
}

bool write_file_synced(const QString &path, const QByteArray &data, QString *error, int *error_code)
{
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        const int code = errno;
        set_error(error, QStringLiteral("cannot open %1: %2").arg(path, errno_text(code)));
        set_code(error_code, code);
        return false;
    }
    if (!write_all(fd.get(), data.constData(), static_cast<std::size_t>(data.size())) || ::fsync(fd.get()) != 0 ||
        !fd.close()) {
        const int code = errno;
        set_error(error, QStringLiteral("cannot write %1: %2").arg(path, errno_text(code)));
        set_code(error_code, code);
        return false;
    }
    return true;
}

bool sync_file(const QString &path, QString *error)
{
    const UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        set_error(error, QStringLiteral("cannot open %1: %2").arg(path, errno_text(errno)));
        return false;
    }
    const bool ok = ::fsync(fd.get()) == 0;
    const int code = errno;
    if (!ok)
        set_error(error, QStringLiteral("cannot flush %1: %2").arg(path, errno_text(code)));
    return ok;
}

bool replace_file_keeping_mode(const QString &replacement, const QString &target, QString *error, int *error_code)
{
    const QByteArray from = QFile::encodeName(replacement);
    const QByteArray to = QFile::encodeName(target);
    struct stat st {};
    if (::stat(to.constData(), &st) != 0) {
        const int code = errno;
        set_error(error, QStringLiteral("cannot read %1: %2").arg(target, errno_text(code)));
        set_code(error_code, code);
        return false;
    }
    // The desktop's tags, ratings and comments live in the target's user
    // attributes: they go to the new version first, while it is still
    // writable (a read-only mode would refuse them).
    if (!copy_user_attributes(target, replacement, error, error_code))
        return false;
    if (::chmod(from.constData(), st.st_mode & 07777) != 0) {
        const int code = errno;
        set_error(error, QStringLiteral("cannot set the permissions of %1: %2").arg(replacement, errno_text(code)));
        set_code(error_code, code);
        return false;
    }
    // Owner and group: only possible for some; the permission bits above stand
    // either way, so a refusal here is not an error.
    if (::chown(from.constData(), st.st_uid, st.st_gid) != 0) {
        [[maybe_unused]] const int ignored = ::chown(from.constData(), uid_t(-1), st.st_gid);
        ::chmod(from.constData(), st.st_mode & 07777);
    }
    if (std::rename(from.constData(), to.constData()) != 0) {
        const int code = errno;
        set_error(error, QStringLiteral("cannot replace %1: %2").arg(target, errno_text(code)));
        set_code(error_code, code);
        return false;
    }
    return true;
}

}  // namespace tidyfold::platform
