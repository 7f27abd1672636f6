// The firmware image's part of the main window: choosing and loading a file,
// checking it against the product, and reading it as one byte stream.
#include "app/window1.h"
#include "firmware/hexbytereader.h"
#include "firmware/hexfileloader.h"
#include "firmware/heximagecheck.h"
#include "firmware/listboxlinesource.h"
#include "firmware/producttable.h"
#include "firmware/stringlistsource.h"
#include "platform/platform.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

void Window1::cmdBrowse_Action() {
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
    lblFilename->setText(QFileInfo(path).fileName());
    ProcessorType = Listbox1->item(Listbox1->count() - 2)->text().mid(1);
    CheckProcessor();

    if (Recovery) {
        Label4->setVisible(true);
        Label5->setVisible(true);
        lblModel->setVisible(true);
        PopupMenu1->move(cmdProgram->x() + cmdProgram->width() + 10, cmdProgram->y());
    }
}

void Window1::CheckProcessor() {
    const Product* product = ProductTable::find(ProcessorType);
    if (!product) {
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

    lblFilename->setText(lblFilename->text() + QStringLiteral(" [File Verified]"));
    WIZARD_PAGE = WIZARD_PAGE + 1;
    UpdateScreen();
    DeviceChar = QByteArray(1, product->deviceChar);
    RowSizeB = product->RowSizeB;
    PageSizeR = product->PageSizeR;
    Goto0 = product->Goto0;
    Goto2 = product->Goto2;
    Goto3 = product->Goto3;
    AppVectorAddr = product->AppVectorAddr;
}

std::int64_t Window1::GetNextByte() {
    return HexByteReader::GetNextByte(*this, ListBoxLineSource(*Listbox1));
}
