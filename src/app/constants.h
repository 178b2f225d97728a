#pragma once
// Program-wide constants.
#include <QSet>
#include <QString>

namespace tidyfold {

inline const QString APP_NAME = QStringLiteral("Tidyfold");

}  // namespace tidyfold
