#pragma once

// What both fuzz targets of the serial path share: firmware files for every row of the
// product table, and one main window that every input starts from afresh.
#include "engine/firmware/producttable.h"
#include "engine/session/sessionseam.h"
#include "expectedrun.h"
#include "support/hexfixture.h"
#include "fuzzcheck.h"
#include "gui/frmprogress.h"
#include "gui/textarea.h"
#include "gui/window1.h"
#include "platform/periodtimer.h"
#include "support/fakeplatform.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <vector>

// A firmware file for one product, small enough that a fuzzer can run it to the end.
struct FuzzFirmware {
    const Product* product = nullptr;
    QByteArray image;
    QString path;
    QList<QByteArray> commands;
};

inline std::vector<FuzzFirmware>& fuzzFirmwares() {
    static std::vector<FuzzFirmware> all;
    return all;
}

// Image sizes around the row and page boundaries, where the run's order changes shape.
inline QList<std::int64_t> fuzzImageSizes(const Product& p) {
    const std::int64_t row = p.RowSizeB;
    const std::int64_t page = p.pageBytes();
    return {4, row - 1, row, row + 1, page, page + row + 3, 2 * page + 1, 3 * page - 1};
}

inline std::size_t fuzzSizesPerProduct() {
    return static_cast<std::size_t>(fuzzImageSizes(ProductTable::rows().front()).size());
}

// Every row of the product table, each with every image size.
inline void makeFuzzFirmwares(const QString& folder) {
    std::uint32_t seed = 1;
    for (const Product& product : ProductTable::rows()) {
        for (const std::int64_t size : fuzzImageSizes(product)) {
            FuzzFirmware f;
            f.product = &product;
            f.image = HexFixture::pattern(size, seed++);
            f.path = QStringLiteral("%1/%2.hex").arg(folder).arg(fuzzFirmwares().size());
            f.commands = ExpectedRun::commands(product, f.image);
            QFile file(f.path);
            fuzzRequire(file.open(QIODevice::WriteOnly), "cannot write a firmware file");
            file.write(HexFixture::file(f.image, product.processor).join(QLatin1Char('\n')).toLatin1() +
                       '\n');
            fuzzFirmwares().push_back(f);
        }
    }
}

// What every target needs once per process: Qt's application object (offscreen
// unless told otherwise) and the firmware files the runs load.
inline void startFuzzApplication(int* argc, char*** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt may take options it knows out of argv; it gets its own copy of the program name.
    static int qtArgc = 1;
    static char* qtArgv[] = {*argc > 0 ? (*argv)[0] : nullptr, nullptr};
    // Never destroyed, like the one window: at exit the two would be torn down after Qt's globals.
    static auto* const app = new QApplication(qtArgc, qtArgv);
    static_cast<void>(app);
    static QTemporaryDir folder;
    fuzzRequire(folder.isValid(), "no temporary folder for the firmware files");
    makeFuzzFirmwares(folder.path());
}

// The firmware picked by two input bytes: the product among all rows of the table, then the size.
inline const FuzzFirmware& pickFuzzFirmware(std::uint8_t product, std::uint8_t size) {
    const std::size_t sizes = fuzzSizesPerProduct();
    const std::size_t row = product % ProductTable::rows().size();
    return fuzzFirmwares().at(row * sizes + size % sizes);
}

// One main window for the whole fuzzing run, with a recording serial control and one
// port. It lives until the process ends and is never destroyed: at exit, Qt's own
// globals may be gone before a static window's destructor would run. Building a window costs milliseconds;
// putting the one window back into the state it was built in costs microseconds. Everything an update changes
// is put back: the session (its update state and the run's flags), the scan's counts, the window's page, the
// timers, the progress window, the labels, lists and logs that a run writes, and the fake platform's records.
class ReusableWindow final {
public:
    static ReusableWindow& instance() {
        static auto* const one = new ReusableWindow;
        return *one;
    }

    ReusableWindow() {
        platform.portList.add(QStringLiteral("/dev/ttyFUZZ0"), QStringLiteral("fuzz"));
        window = std::make_unique<Window1>(platform);
        serial = platform.serial;
        fuzzRequire(serial != nullptr, "the window has no serial control");
        Window1& w = *window;
        for (PeriodTimer* timer : timers())
            m_periods.push_back(timer->period());
        for (QLabel* label : labels())
            m_texts.push_back(label->text());
        for (QWidget* widget : shownOrHidden())
            m_visible.push_back(widget->isVisibleTo(&w));
    }

    Window1& fresh(bool expanded) {
        Window1& w = *window;
        w.session().reset();
        w.WIZARD_PAGE = 0;
        w.ProcessorType.clear();
        w.Recovery = false;
        w.PortToUse.reset();
        w.scan().reset();
        const auto all = timers();
        for (std::size_t i = 0; i < all.size(); ++i) {
            all[i]->setEnabled(false);
            all[i]->setPeriod(m_periods[i]);
        }
        w.closeProgressWindow();
        const auto texts = labels();
        for (std::size_t i = 0; i < texts.size(); ++i)
            texts[i]->setText(m_texts[i]);
        const auto widgets = shownOrHidden();
        for (std::size_t i = 0; i < widgets.size(); ++i)
            widgets[i]->setVisible(m_visible[i]);
        w.Listbox1->clear();
        w.PopupMenu1->setCurrentIndex(0);
        w.PopupMenu2->setCurrentIndex(0);
        w.cmdProgram->setEnabled(true);
        w.cmdContinue->setEnabled(true);
        w.txtLog->setText(QString());
        w.TextArea1->setText(QString());
        const int width = expanded ? Window1::ExpandedWidth : Window1::NormalWidth;
        if (w.contentWidth() != width)
            w.setContentWidth(width);
        w.UpdateScreen();
        serial->close();
        serial->pending.clear();
        serial->written.clear();
        serial->writes.clear();
        platform.messages.clear();
        platform.fileChoices.clear();
        platform.quitCount = 0;
        return w;
    }

    // No timer of one input may tick into the next, not even while the event loop
    // clears up between them.
    void quiesce() {
        for (PeriodTimer* timer : timers())
            timer->setEnabled(false);
    }

    // Discovery's choices up to the Select Firmware File page, then the file; false when
    // the window refused it.
    bool loadFirmware(const FuzzFirmware& firmware, bool discovered) {
        Window1& w = *window;
        if (!discovered) {
            w.WIZARD_PAGE = 2;
            w.UpdateScreen();
            if (!firmware.product->model.isEmpty())
                w.lblModel->setText(firmware.product->model);
        }
        platform.fileChoices << firmware.path;
        w.cmdBrowse_Action();
        return w.WIZARD_PAGE == 3 &&
               SessionSeam::state(w.session()).DeviceChar == QByteArray(1, firmware.product->deviceChar);
    }

    FakePlatform platform{1.0, false};
    std::unique_ptr<Window1> window;
    FakeSerialControl* serial = nullptr;

private:
    std::vector<PeriodTimer*> timers() const {
        const Window1& w = *window;
        return {w.tmrAuto, &SessionSeam::discoverTimer(w.scan()), &SessionSeam::programTimer(w.session()),
                &SessionSeam::watchdog(w.session())};
    }
    std::vector<QLabel*> labels() const {
        const Window1& w = *window;
        return {w.lblModel, w.lblVersion, w.Label1, w.lblFilename, w.lblFileDesc, w.Label6};
    }
    std::vector<QWidget*> shownOrHidden() const {
        const Window1& w = *window;
        return {w.lblModel, w.lblVersion, w.Label6, w.PopupMenu1, w.cmdRecovery};
    }

    std::vector<int> m_periods;
    std::vector<QString> m_texts;
    std::vector<bool> m_visible;
};
