// The firmware image's part of the main window: choosing and loading a file,
// checking it against the product, and reading it as one byte stream.
#include "gui/window1.h"
#include "engine/firmware/hexfileloader.h"
#include "engine/firmware/heximagecheck.h"
#include "gui/listboxlinesource.h"
#include "engine/firmware/producttable.h"
#include "engine/firmware/stringlistsource.h"
#include "gui/platform.h"
#include "engine/session/updatesession.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>
#include <array>

namespace {

// The width of the widest row. Shaping every row's text costs microseconds a row,
// and a file may hold hundreds of thousands, so rows are compared by the sum of
// their characters' advances (HEX rows hold nothing that shapes differently) and
// only the widest is measured whole; the list adds a margin beyond it.
int widestRow(const QStringList& lines, const QFontMetrics& metrics) {
    std::array<int, 128> ascii{};
    ascii.fill(-1);
    QHash<char16_t, int> others;
    const auto advance = [&](QChar c) {
        const char16_t code = c.unicode();
        if (std::size_t{code} < ascii.size()) {
            int& known = ascii[code];
            if (known < 0)
                known = metrics.horizontalAdvance(c);
            return known;
        }
        auto it = others.find(code);
        if (it == others.end())
            it = others.insert(code, metrics.horizontalAdvance(c));
        return it.value();
    };
    int widest = 0;
    qsizetype widestIndex = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        int width = 0;
        for (const QChar c : lines.at(i))
            width += advance(c);
        if (width > widest) {
            widest = width;
            widestIndex = i;
        }
    }
    if (widestIndex >= 0)
        widest = std::max(widest, metrics.horizontalAdvance(lines.at(widestIndex)));
    return widest;
}

} // namespace

void Window1::cmdBrowse_Action() {
    // The loader is for Select Firmware File only; during a scan or a run the
    // rows it would replace may be the very ones being written.
    if (busy() || WIZARD_PAGE != 2)
        return;
    cmdProgram->setVisible(false);
    const auto path = m_platform.chooseFile(this, QStringLiteral("Hex/hex"), QStringLiteral(".HEX"));
    if (path.isEmpty())
        return;

    // A file that cannot be read, or that is too short to name its processor,
    // is refused before anything of the loaded file is replaced.
    const auto loaded = HexFileLoader::load(path);
    if (!loaded.ok) {
        HexProblem problem;
        problem.text = loaded.error;
        m_platform.messageBox(this, HexImageCheck::message(problem));
        return;
    }
    if (const auto problem = HexImageCheck::checkLineCount(StringListSource(loaded.lines))) {
        m_platform.messageBox(this, HexImageCheck::message(*problem));
        return;
    }

    Listbox1->clear();
    Listbox1->addItems(loaded.lines);
    // The rows share one size, which the list takes from its last row: give that
    // row the widest row's width, so that long rows scroll sideways instead of
    // being cut short.
    if (auto* sample = Listbox1->item(Listbox1->count() - 1)) {
        const QFontMetrics metrics(Listbox1->font());
        const int widest = widestRow(loaded.lines, metrics);
        const int height = Listbox1->sizeHintForRow(Listbox1->count() - 1);
        sample->setSizeHint(QSize(widest + 2 * metrics.averageCharWidth(), height));
        Listbox1->doItemsLayout();
    }
    lblFilename->setText(QFileInfo(path).fileName());
    ProcessorType = Listbox1->item(Listbox1->count() - 2)->text().mid(1);
    CheckProcessor();

    if (Recovery) {
        Label4->setVisible(true);
        Label5->setVisible(true);
        lblModel->setVisible(true);
        PopupMenu1->move(cmdProgram->x() + cmdProgram->width() + fromLayout(10), cmdProgram->y());
    }
}

void Window1::CheckProcessor() {
    const Product* product = ProductTable::find(ProcessorType);
    if (!product) {
        // Said out loud: a trailing space, a lower-case name or an extra line at
        // the end are invisible in any listing of the file.
        m_platform.messageBox(
            this, HexImageCheck::unknownProcessorMessage(ListBoxLineSource(*Listbox1), ProcessorType));
        UpdateScreen();
        return;
    }
    if (!product->model.isEmpty() && lblModel->text() != product->model && !Recovery) {
        m_platform.messageBox(this, QStringLiteral("This file is not a valid firmware image for the ") +
                                        lblModel->text());
        UpdateScreen();
        return;
    }
    // The byte reader writes the stored lines' data in file order from address
    // 0; a file laid out any other way would leave a corrupted application.
    if (const auto problem = HexImageCheck::check(ListBoxLineSource(*Listbox1), *product)) {
        m_platform.messageBox(this, HexImageCheck::message(*problem));
        UpdateScreen();
        return;
    }

    m_verifiedLines.clear();
    for (int row = 0; row < Listbox1->count(); ++row)
        m_verifiedLines.append(Listbox1->item(row)->text());
    lblFilename->setText(lblFilename->text() + QStringLiteral(" [File Verified]"));
    WIZARD_PAGE = WIZARD_PAGE + 1;
    UpdateScreen();
    // The session holds the verified rows and reads the image from them; the
    // list box shows the same rows.
    m_session->setImage(m_verifiedLines, *product);
}
