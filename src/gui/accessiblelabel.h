#pragma once

#include <QAccessibleWidget>

class QLabel;

// A label read as one phrase with the label that captions it ("Model:" with
// "Orvane Handheld" reads "Model: Orvane Handheld"), or a page title read as a
// heading. The name is taken from both labels' texts whenever it is asked for,
// so it keeps in step with whatever the window writes into them. Any other
// text label reads as Qt's own interface reads it.
class AccessibleLabel final : public QAccessibleWidget {
public:
    explicit AccessibleLabel(QLabel* label);

    QAccessible::Role role() const override;
    QString text(QAccessible::Text t) const override;
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override;

    // The label whose buddy label is, if any: its caption.
    static QLabel* captionOf(const QLabel* label);
    // A label that is read out as a heading.
    static void markHeading(QLabel* label);
    static bool isHeading(const QLabel* label);

private:
    QLabel* label() const;
};
