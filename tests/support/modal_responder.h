#pragma once
// Answers the modal message boxes a test opens: each box is recorded (title and
// text) and closed with the next scripted answer, or with the default answer.
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <deque>

namespace tidyfold::testing {

class ModalResponder : public QObject {
    Q_OBJECT
public:
    explicit ModalResponder(QMessageBox::StandardButton default_answer = QMessageBox::Ok);

    void answer_next(QMessageBox::StandardButton button) { m_answers.push_back(button); }

    QStringList titles;
    QStringList texts;

private:
    void poll();
    QTimer m_timer;
    std::deque<QMessageBox::StandardButton> m_answers;
    QMessageBox::StandardButton m_default;
};

}  // namespace tidyfold::testing
