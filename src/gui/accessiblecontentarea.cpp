#include "gui/accessiblecontentarea.h"

#include "gui/contentarea.h"

AccessibleContentArea::AccessibleContentArea(ContentArea* area)
    : QAccessibleWidget(area, QAccessible::Client) {}

ContentArea* AccessibleContentArea::area() const {
    return static_cast<ContentArea*>(widget());
}

int AccessibleContentArea::childCount() const {
    return static_cast<int>(area()->offeredControls().size());
}

QAccessibleInterface* AccessibleContentArea::child(int index) const {
    const auto offered = area()->offeredControls();
    if (index < 0 || index >= offered.size())
        return nullptr;
    return QAccessible::queryAccessibleInterface(offered.at(index));
}

int AccessibleContentArea::indexOfChild(const QAccessibleInterface* child) const {
    if (!child)
        return -1;
    return static_cast<int>(area()->offeredControls().indexOf(qobject_cast<QWidget*>(child->object())));
}
