#include "engine/firmware/productrule.h"

#include "engine/firmware/producttable.h"

#include <utility>

namespace {
const QString NotForThe = QStringLiteral("This file is not a valid firmware image for the ");
} // namespace

ProductRule::ProductRule(Kind kind, QString model, char digit)
    : m_kind(kind)
    , m_model(std::move(model))
    , m_digit(digit) {}

ProductRule ProductRule::anyDevice() {
    return {Kind::AnyDevice, QString(), 0};
}

ProductRule ProductRule::shownModel(const QString& model) {
    return {Kind::ShownModel, model, 0};
}

ProductRule ProductRule::sameProduct(char identifyDigit) {
    return {Kind::SameProduct, QString(), identifyDigit};
}

QString ProductRule::refusal(const Product& file) const {
    switch (m_kind) {
    case Kind::AnyDevice:
        return QString();
    case Kind::ShownModel:
        return file.model.isEmpty() || m_model == file.model ? QString() : NotForThe + m_model;
    case Kind::SameProduct: {
        const Product* device = ProductTable::findByDigit(m_digit);
        if (device == &file)
            return QString();
        return NotForThe +
               (device ? device->name
                       : QStringLiteral("device whose identify reply names no product (digit \"%1\")")
                             .arg(QString::fromLatin1(&m_digit, 1)));
    }
    }
    return QString();
}
