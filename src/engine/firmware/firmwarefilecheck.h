#pragma once

#include <QString>
#include <QStringList>

struct Product;

// The checks a firmware file passes before anything is written, for a front end
// without a window: the same checks, in the same order and with the same refusal
// texts, as the window's Browse and processor check give in their message boxes.
class FirmwareFileCheck final {
public:
    struct Result {
        bool accepted = false;
        // The file's lines, as the HEX line store holds them.
        QStringList lines;
        // The product its processor line names; set once the name was found in the table.
        const Product* product = nullptr;
        QString processor;
        // The message box text of the first check that refused the file.
        QString refusal;
    };

    // Loads the file and checks its line count, its processor line and its image
    // (layout, records, size) for the product the processor names. The model check
    // needs a device, and is deviceRefusal()'s.
    static Result check(const QString& path);

    // Whether the file may go to a device whose identify reply carried this product
    // digit: only to a device of the file's own product. Stricter than the window,
    // which lets a file of a row without a model (the Motor Controller's) go to any
    // device; a tool that writes to several devices unattended must not. Empty when
    // the file fits, else the window's refusal text with the device's product name.
    static QString deviceRefusal(const Product& product, char identifyDigit);
    // The product table row whose identify digit this is, or nullptr.
    static const Product* productForDigit(char identifyDigit);
};
