#include "engine/firmware/firmwarefilecheck.h"

#include "engine/firmware/hexfileloader.h"
#include "engine/firmware/heximagecheck.h"
#include "engine/firmware/producttable.h"
#include "engine/firmware/stringlistsource.h"

FirmwareFileCheck::Result FirmwareFileCheck::check(const QString& path) {
    Result result;
    const auto loaded = HexFileLoader::load(path);
    if (!loaded.ok) {
        HexProblem problem;
        problem.text = loaded.error;
        result.refusal = HexImageCheck::message(problem);
        return result;
    }
    result.lines = loaded.lines;
    const StringListSource rows(loaded.lines);
    if (const auto problem = HexImageCheck::checkLineCount(rows)) {
        result.refusal = HexImageCheck::message(*problem);
        return result;
    }
    result.processor = loaded.lines.at(loaded.lines.size() - 2).mid(1);
    result.product = ProductTable::find(result.processor);
    if (!result.product) {
        result.refusal = HexImageCheck::unknownProcessorMessage(rows, result.processor);
        return result;
    }
    if (const auto problem = HexImageCheck::check(rows, *result.product)) {
        result.refusal = HexImageCheck::message(*problem);
        return result;
    }
    result.accepted = true;
    return result;
}

const Product* FirmwareFileCheck::productForDigit(char identifyDigit) {
    for (const auto& row : ProductTable::rows()) {
        if (row.identifyDigit == identifyDigit)
            return &row;
    }
    return nullptr;
}

QString FirmwareFileCheck::deviceRefusal(const Product& product, char identifyDigit) {
    const Product* device = productForDigit(identifyDigit);
    if (device == &product)
        return QString();
    const QString name = device
                             ? device->name
                             : QStringLiteral("device whose identify reply names no product (digit \"%1\")")
                                   .arg(QString::fromLatin1(&identifyDigit, 1));
    return QStringLiteral("This file is not a valid firmware image for the ") + name;
}
