#include "app/accessiblelabel.h"

#include <QLabel>
#include <QVariant>

namespace {
const char* const HeadingProperty = "tarnwickHeading";
}

AccessibleLabel::AccessibleLabel(QLabel* label)
    : QAccessibleWidget(label, QAccessible::StaticText) {}

QAccessible::Role AccessibleLabel::role() const {
    return isHeading(label()) ? QAccessible::Heading : QAccessible::StaticText;
}

QLabel* AccessibleLabel::label() const {
    return static_cast<QLabel*>(widget());
}

QString AccessibleLabel::text(QAccessible::Text t) const {
    if (t != QAccessible::Name)
        return QAccessibleWidget::text(t);
    if (!label()->accessibleName().isEmpty())
        return label()->accessibleName();
    if (const QLabel* caption = captionOf(label()))
        return caption->text() + QLatin1Char(' ') + label()->text();
    return label()->text();
}

QLabel* AccessibleLabel::captionOf(const QLabel* label) {
    const QWidget* parent = label->parentWidget();
    if (!parent)
        return nullptr;
    for (auto* sibling : parent->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (sibling->buddy() == label)
            return sibling;
    }
    return nullptr;
}

void AccessibleLabel::markHeading(QLabel* label) {
    label->setProperty(HeadingProperty, true);
}

bool AccessibleLabel::isHeading(const QLabel* label) {
    return label->property(HeadingProperty).toBool();
}
