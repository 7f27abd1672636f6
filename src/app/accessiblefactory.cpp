#include "app/accessiblefactory.h"

#include "app/accessiblecontentarea.h"
#include "app/accessiblelabel.h"
#include "app/contentarea.h"
#include "app/progresswheel.h"

#include <QAccessibleWidget>
#include <QLabel>

namespace {

QAccessibleInterface* interfaceFor(const QString& className, QObject* object) {
    if (className == QLatin1String("ContentArea"))
        return new AccessibleContentArea(static_cast<ContentArea*>(object));
    if (className == QLatin1String("ProgressWheel"))
        return new QAccessibleWidget(static_cast<ProgressWheel*>(object), QAccessible::Animation);
    if (className == QLatin1String("QLabel")) {
        auto* label = static_cast<QLabel*>(object);
        if (AccessibleLabel::isHeading(label))
            return new AccessibleLabel(label, QAccessible::Heading);
        if (AccessibleLabel::captionOf(label))
            return new AccessibleLabel(label, QAccessible::StaticText);
    }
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
