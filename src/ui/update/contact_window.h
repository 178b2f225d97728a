#pragma once
// The Contact window's parts that tests reach: the bridge that carries a
// send's result from the sending thread to the GUI thread, and the check of
// the three fields.
#include <QObject>
#include <QString>

namespace tidyfold {

class _SendBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void finished(bool ok, const QString &info);
};

// The first problem with the trimmed fields, or empty when they may be sent;
// field names the field that gets the focus ("email", "subject", "message").
QString _contact_field_problem(const QString &email, const QString &subject, const QString &message,
                               QString *field = nullptr);

}  // namespace tidyfold
