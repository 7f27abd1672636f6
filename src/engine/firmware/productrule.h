#pragma once

#include <QString>

struct Product;

// Which device a verified file may go to, once its processor line has named its
// product: a policy the front end chooses.
class ProductRule final {
public:
    // The user vouches for the device (recovery mode): no model is compared.
    static ProductRule anyDevice();
    // The window's rule: a file whose product names a model goes only where that
    // model is shown; a product without one (the Motor Controller's) goes to any
    // device, whatever model is shown.
    static ProductRule shownModel(const QString& model);
    // The rule for devices written unattended: only to a device whose identify
    // reply carries the file's own product digit.
    static ProductRule sameProduct(char identifyDigit);

    // Empty when the file fits, else the refusal text naming the device's product.
    QString refusal(const Product& file) const;

private:
    enum class Kind { AnyDevice, ShownModel, SameProduct };
    ProductRule(Kind kind, QString model, char digit);

    Kind m_kind;
    QString m_model;
    char m_digit;
};
