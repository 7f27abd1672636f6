#include "gui/contentarea.h"

ContentArea::ContentArea(QWidget* parent)
    : QWidget(parent) {}

QList<QWidget*> ContentArea::offeredControls() const {
    QList<QWidget*> offered;
    for (auto* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!control->isWindow() && (!m_offered || m_offered(control)))
            offered.append(control);
    }
    return offered;
}
