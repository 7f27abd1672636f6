#include "engine/firmware/firmwarefilecheck.h"

#include "engine/firmware/hexfileloader.h"
#include "engine/firmware/heximagecheck.h"
#include "engine/firmware/producttable.h"
#include "engine/firmware/stringlistsource.h"

FirmwareFileCheck::Loaded FirmwareFileCheck::load(const QString& path) {
    Loaded result;
    // A file that cannot be read, or that is too short to name its processor,
    // is refused before anything of the loaded file is replaced.
    const auto loaded = HexFileLoader::load(path);
    if (!loaded.ok) {
        HexProblem problem;
        problem.text = loaded.error;
        result.refusal = HexImageCheck::message(problem);
        return result;
    }
    if (const auto problem = HexImageCheck::checkLineCount(StringListSource(loaded.lines))) {
        result.refusal = HexImageCheck::message(*problem);
        return result;
    }
    result.ok = true;
    result.lines = loaded.lines;
    result.processor = loaded.lines.at(loaded.lines.size() - 2).mid(1);
    return result;
}

FirmwareFileCheck::Verdict FirmwareFileCheck::checkProcessor(const QStringList& lines,
                                                             const QString& processor,
                                                             const ProductRule& rule) {
    Verdict verdict;
    const StringListSource rows(lines);
    const Product* product = ProductTable::find(processor);
    if (!product) {
        // Said out loud: a trailing space, a lower-case name or an extra line at
        // the end are invisible in any listing of the file.
        verdict.refusal = HexImageCheck::unknownProcessorMessage(rows, processor);
        return verdict;
    }
    verdict.product = product;
    verdict.refusal = rule.refusal(*product);
    if (!verdict.refusal.isEmpty())
        return verdict;
    // The byte reader writes the stored lines' data in file order from address
    // 0; a file laid out any other way would leave a corrupted application.
    if (const auto problem = HexImageCheck::check(rows, *product))
        verdict.refusal = HexImageCheck::message(*problem);
    return verdict;
}

FirmwareFileCheck::Result FirmwareFileCheck::check(const QString& path, const ProductRule& rule) {
    Result result;
    const auto loaded = load(path);
    if (!loaded.ok) {
        result.refusal = loaded.refusal;
        return result;
    }
    result.lines = loaded.lines;
    result.processor = loaded.processor;
    const auto verdict = checkProcessor(loaded.lines, loaded.processor, rule);
    result.product = verdict.product;
    result.refusal = verdict.refusal;
    result.accepted = verdict.accepted();
    return result;
}
