#pragma once

#include "engine/firmware/productrule.h"

#include <QString>
#include <QStringList>

struct Product;

// The checks a firmware file passes before anything is written, in the order the
// user meets them and with the refusal texts the window's message boxes show:
// the file is read and long enough to name its processor; the processor is in the
// product table; the product rule lets it go to the device; its image (layout,
// records, size) fits the product. Every front end checks files through here.
class FirmwareFileCheck final {
public:
    // The file read and long enough to name its processor.
    struct Loaded {
        bool ok = false;
        // The file's lines, as the HEX line store holds them.
        QStringList lines;
        // The name its second-to-last line gives, without the leading character.
        QString processor;
        QString refusal;
    };
    // What the checks after loading say of a file's lines.
    struct Verdict {
        // The product the processor line names; set once the name was found in the table.
        const Product* product = nullptr;
        QString refusal;
        bool accepted() const { return product != nullptr && refusal.isEmpty(); }
    };
    struct Result {
        bool accepted = false;
        QStringList lines;
        const Product* product = nullptr;
        QString processor;
        // The message box text of the first check that refused the file.
        QString refusal;
    };

    static Loaded load(const QString& path);
    static Verdict checkProcessor(const QStringList& lines, const QString& processor,
                                  const ProductRule& rule);
    // Both, for a file chosen by its path.
    static Result check(const QString& path, const ProductRule& rule = ProductRule::anyDevice());
};
