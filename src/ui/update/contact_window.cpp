// The Contact window: an address, a subject and a message, checked on the GUI
// thread and sent on a thread of its own through the support request.
#include "ui/update/contact_window.h"

#include "app/constants.h"
#include "platform/worker_threads.h"
#include "ui/common/app_icon.h"
#include "ui/ops/message_boxes.h"
#include "ui/update/updates_feature.h"
#include "update/support_contact.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QVBoxLayout>

namespace tidyfold {

QString _contact_field_problem(const QString &email, const QString &subject, const QString &message, QString *field)
{
    static const QRegularExpression address(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    auto fail = [field](const char *name, const char *text) {
        if (field)
            *field = QString::fromLatin1(name);
        return QString::fromLatin1(text);
    };
    if (email.isEmpty())
        return fail("email", "Your email ID is required.");
    if (!address.match(email).hasMatch())
        return fail("email", "Please enter a valid email ID.");
    if (subject.isEmpty())
        return fail("subject", "Subject is required.");
    if (message.isEmpty())
        return fail("message", "Message is required.");
    return {};
}

namespace {

void show_sent_confirmation(QWidget *main_window)
{
    QDialog sent(main_window);
    sent.setWindowIcon(app_icon());
    sent.setWindowTitle(QStringLiteral("Contact"));
    sent.setModal(true);
    sent.setMinimumWidth(380);
    auto *layout = new QVBoxLayout(&sent);
    auto *title = new QLabel(QStringLiteral("Contact"));
    title->setObjectName(QStringLiteral("contactSentTitle"));
    auto *text = new QLabel(QStringLiteral("Message sent."));
    text->setObjectName(QStringLiteral("contactSentText"));
    text->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addStretch(1);
    auto *row = new QHBoxLayout();
    row->addStretch(1);
    auto *ok = new QPushButton(QStringLiteral("OK"));
    QObject::connect(ok, &QPushButton::clicked, &sent, &QDialog::accept);
    row->addWidget(ok);
    layout->addLayout(row);
    sent.setStyleSheet(QStringLiteral("QDialog { background: %1; }"
                                      "QLabel#contactSentTitle { font-size: 12pt; font-weight: 700; color: %2; }"
                                      "QLabel#contactSentText { color: #4E342E; }")
                           .arg(PANEL_COLOR, ACCENT_DARK));
    sent.exec();
}

}  // namespace

void UpdatesFeature::show_contact()
{
    QWidget *main_window = m_context.window;
    auto *dialog = new QDialog(main_window);
    last_contact_dialog = dialog;
    dialog->setWindowIcon(app_icon());
    dialog->setWindowTitle(QStringLiteral("Contact"));
    dialog->setModal(true);
    dialog->setMinimumSize(560, 420);
    auto *layout = new QVBoxLayout(dialog);

    auto *header = new QHBoxLayout();
    auto *titles = new QVBoxLayout();
    auto *title = new QLabel(QStringLiteral("Contact"));
    title->setObjectName(QStringLiteral("contactTitle"));
    auto *subtitle = new QLabel(QStringLiteral("Report bugs or share feedback."));
    subtitle->setObjectName(QStringLiteral("contactSubtitle"));
    subtitle->setWordWrap(true);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles);
    header->addStretch(1);
    layout->addLayout(header);

    auto *email_input = new QLineEdit();
    email_input->setObjectName(QStringLiteral("email_input"));
    email_input->setPlaceholderText(QStringLiteral("name@example.com"));
    auto *subject_input = new QLineEdit(QStringLiteral("Regarding ") + APP_NAME + QStringLiteral(" v") + APP_VERSION);
    subject_input->setObjectName(QStringLiteral("subject_input"));
    subject_input->setPlaceholderText(QStringLiteral("Enter subject"));
    auto *message_input = new QPlainTextEdit();
    message_input->setObjectName(QStringLiteral("message_input"));
    message_input->setPlaceholderText(QStringLiteral("Describe your issue or feedback..."));
    message_input->setMinimumHeight(140);
    layout->addWidget(new QLabel(QStringLiteral("Your email ID *")));
    layout->addWidget(email_input);
    layout->addWidget(new QLabel(QStringLiteral("Subject *")));
    layout->addWidget(subject_input);
    layout->addWidget(new QLabel(QStringLiteral("Message *")));
    layout->addWidget(message_input);

    auto *buttons = new QHBoxLayout();
    auto *btn_send = new QPushButton(QStringLiteral("Send"));
    btn_send->setObjectName(QStringLiteral("btn_send"));
    auto *btn_close = new QPushButton(QStringLiteral("Close"));
    btn_close->setObjectName(QStringLiteral("btn_close"));
    buttons->addWidget(btn_send);
    buttons->addStretch(1);
    buttons->addWidget(btn_close);
    layout->addLayout(buttons);

    auto *send_bridge = new _SendBridge(dialog);
    // The identifier is read here, on the GUI thread, and travels with each send.
    const QString device_id = m_context.settings ? support_device_id(*m_context.settings) : QString();
    auto send = m_hooks.send_support;
    // The form outlives a send that is still on its way; it goes once it is
    // closed and no send is pending.
    auto pending = std::make_shared<bool>(false);
    auto closed = std::make_shared<bool>(false);

    QObject::connect(btn_close, &QPushButton::clicked, dialog, &QDialog::close);
    QObject::connect(btn_send, &QPushButton::clicked, dialog, [=] {
        const QString email = email_input->text().trimmed();
        const QString subject = subject_input->text().trimmed();
        const QString message = message_input->toPlainText().trimmed();
        QString field;
        const QString problem = _contact_field_problem(email, subject, message, &field);
        if (!problem.isEmpty()) {
            _show_warning(dialog, QStringLiteral("Contact"), problem);
            (field == u"email" ? static_cast<QWidget *>(email_input)
                               : field == u"subject" ? static_cast<QWidget *>(subject_input) : message_input)
                ->setFocus();
            return;
        }
        btn_send->setEnabled(false);
        btn_close->setEnabled(false);
        btn_send->setText(QStringLiteral("Sending..."));
        *pending = true;
        QPointer<_SendBridge> bridge = send_bridge;
        try {
            platform::start_detached_worker([bridge, send, email, subject, message, device_id] {
                QThread::currentThread()->setObjectName(QStringLiteral("TidyfoldSupportEmailSender"));
                std::pair<bool, QString> result;
                try {
                    result = send ? send(email, subject, message, device_id)
                                  : _send_support_via_api(email, subject, message, device_id);
                } catch (const std::exception &e) {
                    result = {false, QStringLiteral("Could not send message.\n\n") + QString::fromUtf8(e.what())};
                }
                // The bridge lives on the GUI thread; the form outlives a pending send.
                if (bridge)
                    Q_EMIT bridge->finished(result.first, result.second);
            });
        } catch (...) {
            Q_EMIT send_bridge->finished(false, QStringLiteral("Could not send message.\n\nThe sending thread could "
                                                               "not be started."));
        }
    });
    QObject::connect(send_bridge, &_SendBridge::finished, dialog, [=](bool ok, const QString &info) {
        *pending = false;
        btn_send->setEnabled(true);
        btn_close->setEnabled(true);
        btn_send->setText(QStringLiteral("Send"));
        if (ok) {
            show_sent_confirmation(main_window);
            dialog->accept();
        } else {
            _show_warning(dialog, QStringLiteral("Contact"), info);
        }
        if (*closed && !*pending)
            dialog->deleteLater();
    }, Qt::QueuedConnection);

    dialog->setStyleSheet(
        QStringLiteral("QDialog { background: %1; }"
                       "QLabel#contactTitle { font-size: 16pt; font-weight: bold; color: %2; margin: 0px; padding: 0px; }"
                       "QLabel#contactSubtitle { color: #5D4037; margin: 0px; padding: 0px; }")
            .arg(PANEL_COLOR, ACCENT_DARK));
    dialog->exec();
    *closed = true;
    if (!*pending)
        dialog->deleteLater();
}

}  // namespace tidyfold
