#pragma once
// Small libraries for the duplicate tests: files made from a fill byte and a
// size, optionally with one byte changed at the start or the end, so that
// same-size files can be made to differ in their head or only in their tail.
#include "support/temp_home.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <unistd.h>

namespace tidyfold::testing {

// "path|fill|size" or "path|fill|size|head" / "path|fill|size|tail": the file
// holds `size` bytes of the fill character; "head" or "tail" changes its first
// or last byte. "path|=other" makes path a second name (hard link) of the file
// other, written earlier in the same list.
inline QByteArray dup_fixture_bytes(const QString &spec)
{
    const QStringList parts = spec.split(QLatin1Char('|'));
    const char fill = parts.value(1).isEmpty() ? 'x' : parts.value(1).at(0).toLatin1();
    QByteArray data(parts.value(2).toInt(), fill);
    const QString change = parts.value(3);
    if (!data.isEmpty() && change == QLatin1String("head"))
        data[0] = '#';
    else if (!data.isEmpty() && change == QLatin1String("tail"))
        data[data.size() - 1] = '#';
    return data;
}

inline bool write_dup_fixture(const QString &root, const QStringList &specs)
{
    for (const QString &spec : specs) {
        const QString path = root + QLatin1Char('/') + spec.section(QLatin1Char('|'), 0, 0);
        const QString second = spec.section(QLatin1Char('|'), 1, 1);
        if (second.startsWith(QLatin1Char('='))) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            const QByteArray target = QFile::encodeName(root + QLatin1Char('/') + second.mid(1));
            if (::link(target.constData(), QFile::encodeName(path).constData()) != 0)
                return false;
        } else if (!write_file(path, dup_fixture_bytes(spec))) {
            return false;
        }
    }
    return true;
}

// The groups with the root and its separator taken off each path.
inline QList<QStringList> relative_groups(const QString &root, const QList<QStringList> &groups)
{
    QList<QStringList> out;
    for (const QStringList &g : groups) {
        QStringList rel;
        for (const QString &p : g)
            rel.append(QDir(root).relativeFilePath(p));
        out.append(rel);
    }
    return out;
}

}  // namespace tidyfold::testing
