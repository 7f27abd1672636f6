#pragma once

#include <QList>
#include <QWidget>

#include <functional>

// The main window's content: every control of the wizard lies on it. A page
// covers controls with a panel or leaves them outside the window's visible
// part rather than hiding them, so the content tells assistive technology
// which of its controls a user can actually see.
class ContentArea final : public QWidget {
    Q_OBJECT
public:
    explicit ContentArea(QWidget* parent = nullptr);

    using Offered = std::function<bool(const QWidget*)>;
    void setOffered(Offered offered) { m_offered = std::move(offered); }
    // The direct child controls offered to assistive technology, in creation order.
    QList<QWidget*> offeredControls() const;

private:
    Offered m_offered;
};
