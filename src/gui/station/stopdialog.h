#pragma once

#include <QDialog>

class QPushButton;

// Closing the window while devices are being written: let their writes finish
// and record them, or stop them at once, each recorded with the state it was
// left in; or go on running.
class StopDialog final : public QDialog {
    Q_OBJECT
public:
    enum class Choice { Finish, StopNow, Cancel };

    StopDialog(int writing, QWidget* parent = nullptr);

    QPushButton* button(Choice choice) const;
    void done(int result) override;

Q_SIGNALS:
    void chosen(StopDialog::Choice choice);

private:
    QPushButton* m_finish = nullptr;
    QPushButton* m_stopNow = nullptr;
    QPushButton* m_cancel = nullptr;
    Choice m_choice = Choice::Cancel;
};
