// The firmware image's part of the main window: choosing and loading a file,
// checking it against the product, and reading it as one byte stream.
#include "engine/firmware/firmwarefilecheck.h"
#include "engine/session/updatesession.h"
#include "gui/platform.h"
#include "gui/window1.h"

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

    const auto loaded = FirmwareFileCheck::load(path);
    if (!loaded.ok) {
        m_platform.messageBox(this, loaded.refusal);
        return;
    }

    // The file shown is no longer the one verified before, if any.
    m_session->clearImage();
    m_loadedLines = loaded.lines;
    m_loadedPath = path;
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
    ProcessorType = loaded.processor;
    CheckProcessor();

    if (Recovery) {
        Label4->setVisible(true);
        Label5->setVisible(true);
        lblModel->setVisible(true);
        PopupMenu1->move(cmdProgram->x() + cmdProgram->width() + fromLayout(10), cmdProgram->y());
    }
}

void Window1::CheckProcessor() {
    // In recovery mode no device was identified: the user vouches for it.
    const auto rule = Recovery ? ProductRule::anyDevice() : ProductRule::shownModel(lblModel->text());
    const auto verdict = FirmwareFileCheck::checkProcessor(m_loadedLines, ProcessorType, rule);
    if (!verdict.accepted()) {
        m_platform.messageBox(this, verdict.refusal);
        UpdateScreen();
        return;
    }

    lblFilename->setText(lblFilename->text() + QStringLiteral(" [File Verified]"));
    WIZARD_PAGE = WIZARD_PAGE + 1;
    UpdateScreen();
    // The session holds the verified rows and reads the image from them; the
    // list box shows the same rows.
    m_session->setImage(m_loadedLines, *verdict.product);
}
