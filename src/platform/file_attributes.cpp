#include "platform/file_attributes.h"

#include "platform/fd_io.h"

#include <QFile>
#include <cerrno>
#include <sys/xattr.h>

namespace tidyfold::platform {

namespace {
QByteArray attribute_name(const QString &name) { return QByteArrayLiteral("user.") + name.toUtf8(); }

// A file system without extended attributes (or without the user namespace).
bool no_attributes_here(int code) { return code == ENOTSUP || code == ENOSYS; }

// Reads a value or list whose size is asked first: `call(buffer, size)` is
// getxattr or listxattr. Nothing with errno set on failure.
template <class Call>
std::optional<QByteArray> read_sized(const Call &call)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t needed = call(nullptr, 0);
        if (needed < 0)
            return std::nullopt;
        QByteArray buffer(qsizetype(needed), Qt::Uninitialized);
        const ssize_t n = call(buffer.data(), size_t(buffer.size()));
        if (n >= 0) {
            buffer.resize(qsizetype(n));
            return buffer;
        }
        if (errno != ERANGE)
            return std::nullopt;  // grown meanwhile: ask again
    }
    errno = ERANGE;
    return std::nullopt;
}

}  // namespace

std::optional<QByteArray> user_attribute(const QString &path, const QString &name)
{
    if (path.isEmpty() || name.isEmpty())
        return std::nullopt;
    const QByteArray file = QFile::encodeName(path);
    const QByteArray key = attribute_name(name);
    QByteArray value(256, Qt::Uninitialized);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t n = ::getxattr(file.constData(), key.constData(), value.data(), size_t(value.size()));
        if (n >= 0) {
            value.resize(qsizetype(n));
            return value;
        }
        if (errno != ERANGE)
            return std::nullopt;
        const ssize_t needed = ::getxattr(file.constData(), key.constData(), nullptr, 0);
        if (needed < 0)
            return std::nullopt;
        value.resize(qsizetype(needed));
    }
    return std::nullopt;
}

bool set_user_attribute(const QString &path, const QString &name, const QByteArray &value)
{
    if (path.isEmpty() || name.isEmpty())
        return false;
    return ::setxattr(QFile::encodeName(path).constData(), attribute_name(name).constData(), value.constData(),
                      size_t(value.size()), 0)
           == 0;
}

namespace {

const QByteArray ACCESS_ACL = QByteArrayLiteral("system.posix_acl_access");

// The attributes a new version of a file takes from the old one; the rest of
// the system namespace (a folder's default list) belongs to no regular file.
bool is_carried_attribute(const QByteArray &name)
{
    return name.startsWith("user.") || name.startsWith("trusted.") || name.startsWith("security.") ||
           name == ACCESS_ACL;
}

}  // namespace

bool copy_extended_attributes(const QString &from, const QString &to, QString *error, int *code)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    const auto fail = [&](const QString &what, int value) {
        if (error)
            *error = what + QStringLiteral(": ") + errno_text(value);
        if (code)
            *code = value;
        return false;
    };
    const auto value_on_target = [&](const QByteArray &name) {
        return read_sized([&](char *buffer, size_t size) {
            return ::lgetxattr(target.constData(), name.constData(), buffer, size);
        });
    };
    const std::optional<QByteArray> names =
        read_sized([&](char *buffer, size_t size) { return ::listxattr(source.constData(), buffer, size); });
    if (!names) {
        const int value = errno;
        if (!no_attributes_here(value))
            return fail(QStringLiteral("cannot list the extended attributes of %1").arg(from), value);
    }
    // The list holds each name followed by a zero byte. The access control
    // list goes last: it may take the write permission that setting the
    // others needs.
    QList<QByteArray> carried;
    bool has_acl = false;
    for (const QByteArray &name : names ? names->split('\0') : QList<QByteArray>()) {
        if (name == ACCESS_ACL)
            has_acl = true;
        else if (is_carried_attribute(name))
            carried.append(name);
    }
    if (has_acl)
        carried.append(ACCESS_ACL);
    for (const QByteArray &name : carried) {
        const std::optional<QByteArray> value = read_sized([&](char *buffer, size_t size) {
            return ::getxattr(source.constData(), name.constData(), buffer, size);
        });
        if (!value) {
            const int reason = errno;
            if (reason == ENODATA)
                continue;  // removed since the listing
            return fail(QStringLiteral("cannot read the extended attribute %1 of %2")
                            .arg(QString::fromUtf8(name), from),
                        reason);
        }
        // One the new file has already (a security label given on creation)
        // is left as it is: a process may hold it without the right to set it.
        if (value_on_target(name) == value)
            continue;
        if (::lsetxattr(target.constData(), name.constData(), value->constData(), size_t(value->size()), 0) != 0) {
            const int reason = errno;
            return fail(QStringLiteral("cannot keep the extended attribute %1 on the new version of %2")
                            .arg(QString::fromUtf8(name), from),
                        reason);
        }
    }
    if (!has_acl && ::lremovexattr(target.constData(), ACCESS_ACL.constData()) != 0) {
        const int reason = errno;
        if (reason != ENODATA && !no_attributes_here(reason))
            return fail(QStringLiteral("cannot take the folder's access control list off the new version of %1")
                            .arg(from),
                        reason);
    }
    return true;
}

}  // namespace tidyfold::platform
