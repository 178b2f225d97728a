#include "platform/file_attributes.h"

#include <QFile>
#include <sys/xattr.h>

namespace tidyfold::platform {

namespace {
QByteArray attribute_name(const QString &name) { return QByteArrayLiteral("user.") + name.toUtf8(); }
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

}  // namespace tidyfold::platform
