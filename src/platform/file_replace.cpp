#include "platform/file_replace.h"

#include "platform/fd_io.h"
#include "platform/file_attributes.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <vector>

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

namespace {

// The file-system user and group this thread creates files as (the effective
// ones, unless the thread took others for its file access).
uid_t file_user() { return uid_t(::setfsuid(uid_t(-1))); }
gid_t file_group() { return gid_t(::setfsgid(gid_t(-1))); }

// Whether the calling thread holds `capability` in its effective set.
bool has_capability(int capability)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

bool in_own_groups(gid_t group)
{
    if (group == file_group())
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int n = ::getgroups(count, groups.data());
    return n > 0 && std::find(groups.begin(), groups.begin() + n, group) != groups.begin() + n;
}

}  // namespace

QString replacement_refusal(const QString &target)
{
    const QByteArray path = QFile::encodeName(target);
    struct stat st {};
    // A file that cannot be read (or whose status cannot) is left to the read
    // that follows, which says what is wrong.
    if (::stat(path.constData(), &st) != 0 || ::faccessat(AT_FDCWD, path.constData(), R_OK, AT_EACCESS) != 0)
        return {};
    // A new file belongs to this process; only one that may give it away
    // can hand it the old file's owner, and an owner only its own groups.
    const bool may_chown = has_capability(CAP_CHOWN);
    const bool owner = may_chown || st.st_uid == file_user();
    const bool group = may_chown || (owner && in_own_groups(st.st_gid));
    if (!owner || !group)
        return OTHER_OWNER_KEPT_REASON;
    if (::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM))
        return READ_ONLY_KEPT_REASON;
    return {};
}

bool replace_file_keeping_mode(const QString &replacement, const QString &target, QString *error, int *error_code)
{
    const QByteArray from = QFile::encodeName(replacement);
    const QByteArray to = QFile::encodeName(target);
    // What failed, with the system's reason (taken before anything else may
    // change it).
    const auto failed = [&](const char *what, const QString &path) {
        const int code = errno;
        set_error(error, QString::fromLatin1(what).arg(path) + QStringLiteral(": ") + errno_text(code));
        set_code(error_code, code);
        return false;
    };
    struct stat st {};
    if (::stat(to.constData(), &st) != 0)
        return failed("cannot read %1", target);
    // The desktop's tags, ratings and comments live in the target's user
    // attributes, and who may read it in its access control list: they go to
    // the new version first, while it is still writable (a read-only mode
    // would refuse them).
    if (!copy_extended_attributes(target, replacement, error, error_code))
        return false;
    // Owner and group first, as a change of them may clear the set-id bits.
    struct stat made {};
    if (::stat(from.constData(), &made) != 0)
        return failed("cannot read %1", replacement);
    if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) && ::chown(from.constData(), st.st_uid, st.st_gid) != 0)
        return failed("cannot give the new version of %1 its owner and group", target);
    if (::chmod(from.constData(), st.st_mode & 07777) != 0)
        return failed("cannot set the permissions of %1", replacement);
    // The system may quietly leave out a bit (a set-group-id bit for a group
    // the process is not in): the new version grants exactly what the old
    // one did, or it does not replace it.
    if (::stat(from.constData(), &made) != 0)
        return failed("cannot read %1", replacement);
    if (made.st_uid != st.st_uid || made.st_gid != st.st_gid || (made.st_mode & 07777) != (st.st_mode & 07777)) {
        errno = EPERM;
        return failed("cannot give the new version of %1 its owner, group and permissions", target);
    }
    if (std::rename(from.constData(), to.constData()) != 0)
        return failed("cannot replace %1", target);
    return true;
}

}  // namespace tidyfold::platform
