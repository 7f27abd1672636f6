#pragma once

#include <QAccessibleWidget>

class ContentArea;

// The content area as assistive technology sees it: only the controls a user
// can see are its children, so a screen reader does not read out controls
// that lie under a panel or outside the window.
class AccessibleContentArea final : public QAccessibleWidget {
public:
    explicit AccessibleContentArea(ContentArea* area);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

private:
    ContentArea* area() const;
};
