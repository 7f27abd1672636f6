#pragma once

#include <QDialog>

class AdminPin;
class QLabel;
class QLineEdit;

// Asks for the administrator's PIN: a new one, typed twice, where none is set
// yet; otherwise the PIN, checked against its stored hash before the dialog
// accepts. A wrong PIN leaves the dialog open with a message and an empty field.
class PinDialog final : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Set, Enter };

    PinDialog(AdminPin& pin, Mode mode, const QString& purpose, QWidget* parent = nullptr);

    Mode mode() const { return m_mode; }
    QLineEdit* pinField() const { return m_pin; }
    QLineEdit* confirmField() const { return m_confirm; }
    // The last refusal shown, or empty.
    QString problem() const;
    // OK: the PIN is set (Set) or right (Enter), and the dialog accepts.
    void submit();

private:
    AdminPin& m_store;
    Mode m_mode;
    QLineEdit* m_pin = nullptr;
    QLineEdit* m_confirm = nullptr;
    QLabel* m_problem = nullptr;
};
