#include "gui/accessiblelabel.h"

#include <QLabel>
#include <QTextDocumentFragment>
#include <QVariant>

namespace {

const char* const HeadingProperty = "tarnwickHeading";

// A label's text as read out: rich text as its words, and without the "&" that
// marks a buddy's access key ("&&" is one ampersand).
QString spoken(const QLabel* label) {
    const QString text = label->text();
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (rich)
        return QTextDocumentFragment::fromHtml(text).toPlainText();
    if (!label->buddy())
        return text;
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown.append(text.at(i));
    }
    return shown;
}

} // namespace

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
        return spoken(caption) + QLatin1Char(' ') + spoken(label());
    return spoken(label());
}

QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
AccessibleLabel::relations(QAccessible::Relation match) const {
    auto related = QAccessibleWidget::relations(match);
    // A caption labels its buddy, as Qt's own label interface reports.
    if (match & QAccessible::Labelled) {
        if (auto* buddy = QAccessible::queryAccessibleInterface(label()->buddy()))
            related.append({buddy, QAccessible::Labelled});
    }
    return related;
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
