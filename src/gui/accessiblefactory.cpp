#include "gui/accessiblefactory.h"

#include "gui/accessiblecontentarea.h"
#include "gui/accessiblelabel.h"
#include "gui/contentarea.h"
#include "gui/progresswheel.h"

#include <QAccessibleWidget>
#include <QLabel>

namespace {

QAccessibleInterface* interfaceFor(const QString& className, QObject* object) {
    if (className == QLatin1String("ContentArea"))
        return new AccessibleContentArea(static_cast<ContentArea*>(object));
    if (className == QLatin1String("ProgressWheel"))
        return new QAccessibleWidget(static_cast<ProgressWheel*>(object), QAccessible::Animation);
    // Every text label: its interface is made with the label, before the label
    // is made a heading or given its caption, and kept while the label lives.
    if (className == QLatin1String("QLabel") && static_cast<QLabel*>(object)->pixmap().isNull())
        return new AccessibleLabel(static_cast<QLabel*>(object));
    return nullptr;
}

} // namespace

void installAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(interfaceFor);
        return true;
    }();
    Q_UNUSED(installed)
}
