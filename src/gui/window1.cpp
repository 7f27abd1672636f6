#include "gui/window1.h"

#include "engine/firmware/producttable.h"
#include "engine/protocol/timings.h"
#include "engine/session/devicescan.h"
#include "engine/session/updatesession.h"
#include "gui/accessiblefactory.h"
#include "gui/accessiblelabel.h"
#include "gui/contentarea.h"
#include "gui/frmabout.h"
#include "gui/frmagree.h"
#include "gui/frmprogress.h"
#include "gui/menubar1.h"
#include "gui/platform.h"
#include "gui/progresswheel.h"
#include "gui/textarea.h"
#include "gui/textink.h"
#include "platform/periodtimer.h"
#include "platform/portlist.h"

#include <QAccessible>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>

namespace {

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry,
                  const char* colour) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    // Through the palette rather than a style sheet, so a disabled step label
    // still greys out like any disabled control.
    TextInk::apply(label, QColor(QStringLiteral("#%1").arg(QLatin1String(colour))));
    return label;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, QRect geometry) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    return button;
}

QRadioButton* makeRadio(QWidget* parent, QButtonGroup* group, const char* name, int top) {
    auto* radio = new QRadioButton(parent);
    radio->setObjectName(QLatin1String(name));
    radio->setGeometry(12, top, 19, 20);
    group->addButton(radio);
    return radio;
}

// A step's radio button has no caption of its own: it is named by the label beside it.
void nameStep(QRadioButton* radio, QLabel* label) {
    label->setBuddy(radio);
    radio->setAccessibleName(label->text());
}

QFrame* makePanel(QWidget* parent, const char* name, QRect geometry) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setGeometry(geometry);
    panel->setAutoFillBackground(true);
    panel->setStyleSheet(QStringLiteral("QFrame#%1 { background: #FFFFFF; border: 1px solid #BFBFBF; }")
                             .arg(QLatin1String(name)));
    return panel;
}

} // namespace

Window1::Window1(Platform& platform, BuildVariant variant, QWidget* parent)
    : QMainWindow(parent)
    , m_platform(platform)
    , m_variant(variant)
    , m_session(new UpdateSession(platform, this))
    , m_scan(new DeviceScan(platform, *m_session, this)) {
    m_session->setOlderBootloaderNames(m_variant == BuildVariant::MacI386);
    setObjectName(QStringLiteral("Window1"));
    setWindowTitle(QStringLiteral("Tarnwick!"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);

    installAccessibleFactory();
    menuBar1 = new MenuBar1(*this);
    setMenuBar(menuBar1);

    auto* content = new ContentArea(this);
    content->setOffered([this](const QWidget* control) { return offeredToAssistiveTechnology(control); });
    m_content = content;
    m_content->setObjectName(QStringLiteral("content"));
    setCentralWidget(m_content);

    createControls();
    layoutForVariant();
    m_fileDescPlace = lblFileDesc->geometry();
    m_scale = LayoutScale::forLayout({m_content, rectIntro, rectDiscovery});
    scaleLayout();
    describeControls();
    connectHandlers();
    AddMenuHandlers();
    connect(this, &Window1::pageShown, this, &Window1::announceControls);
    for (auto* control : m_content->findChildren<QWidget*>()) {
        if (control->focusPolicy() != Qt::NoFocus)
            m_focusPolicies.insert(control, control->focusPolicy());
    }
    setContentWidth(NormalWidth);
    if (const auto* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - frameGeometry().center() + pos());
    Event_Open();
    cmdContinue->setFocus();
}

Window1::~Window1() = default;

PeriodTimer* Window1::makeTimer(int periodMs) {
    return new PeriodTimer(periodMs, m_platform.timeScale(), this);
}

void Window1::createControls() {
    auto* w = m_content;

    cmdBrowse = makeButton(w, "cmdBrowse", QStringLiteral("Browse"), {470, 185, 80, 20});

    Line1 = new QFrame(w);
    Line1->setObjectName(QStringLiteral("Line1"));
    Line1->setFrameShape(QFrame::HLine);
    Line1->setFrameShadow(QFrame::Sunken);
    Line1->setGeometry(166, 280, 392, 1);
    Line1->hide();

    cmdProgram = makeButton(w, "cmdProgram", QStringLiteral("Program"), {174, 231, 80, 20});
    cmdProgram->hide();

    lblFilename =
        makeLabel(w, "lblFilename", QStringLiteral("Please Select File..."), {174, 185, 284, 20}, "EAAB3C");
    lblFileDesc = makeLabel(w, "lblFileDesc", QStringLiteral("Please select file to download:"),
                            {174, 152, 376, 20}, "3F3F3F");
    lblVersion = makeLabel(w, "lblVersion", QStringLiteral("v1.0.0"), {301, 106, 249, 20}, "EAAB3C");
    Label6 = makeLabel(w, "Label6", QStringLiteral("Firmware Version:"), {174, 106, 126, 20}, "3F3F3F");
    lblModel = makeLabel(w, "lblModel", QStringLiteral("Orvane Product"), {301, 83, 249, 20}, "EAAB3C");
    Label5 = makeLabel(w, "Label5", QStringLiteral("Model:"), {174, 83, 115, 20}, "3F3F3F");
    Label4 = makeLabel(w, "Label4", QStringLiteral("Device Information"), {174, 59, 126, 20}, "3F3F3F");

    PopupMenu1 = new QComboBox(w);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->setGeometry(579, 14, 212, 20);
    PopupMenu1->addItem(SelectPortText);
    PopupMenu1->setCurrentIndex(0);

    TextArea1 = new TextArea(w);
    TextArea1->setObjectName(QStringLiteral("TextArea1"));
    TextArea1->setGeometry(579, 204, 337, 125);
    TextArea1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TextArea1->setMaximumChars(MaxLogChars);
    TextArea1->setTabChangesFocus(true);
    offerLogMenu(TextArea1);

    PB1 = makeButton(w, "PB1", QStringLiteral("Manual Flash"), {803, 15, 113, 20});

    ProgressWheel1 = new ProgressWheel(w);
    ProgressWheel1->setObjectName(QStringLiteral("ProgressWheel1"));
    ProgressWheel1->setGeometry(579, 337, 12, 15);
    ProgressWheel1->hide();

    Label1 = makeLabel(w, "Label1", QStringLiteral("Port Closed. Idle..."), {596, 335, 317, 19}, "000000");

    pbHello = makeButton(w, "pbHello", QStringLiteral("Hello?"), {760, 456, 72, 20});

    Listbox1 = new QListWidget(w);
    Listbox1->setObjectName(QStringLiteral("Listbox1"));
    Listbox1->setGeometry(579, 86, 337, 106);
    Listbox1->setSelectionMode(QAbstractItemView::SingleSelection);
    Listbox1->setDragEnabled(false);
    Listbox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Listbox1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Listbox1->setUniformItemSizes(true);
    // Rows scroll sideways rather than being cut short.
    Listbox1->setTextElideMode(Qt::ElideNone);

    cmdAuto = makeButton(w, "cmdAuto", QStringLiteral("Auto"), {20, 772, 80, 20});

    m_steps = new QButtonGroup(this);
    m_steps->setExclusive(true);
    rdoIntro = makeRadio(w, m_steps, "rdoIntro", 70);
    rdoIntro->setChecked(true);
    rdoDiscovery = makeRadio(w, m_steps, "rdoDiscovery", 96);
    rdoDiscovery->setEnabled(false);
    rdoFirmware = makeRadio(w, m_steps, "rdoFirmware", 123);
    rdoFirmware->setEnabled(false);
    rdoProgram = makeRadio(w, m_steps, "rdoProgram", 149);
    rdoProgram->setEnabled(false);

    cmdClose = makeButton(w, "cmdClose", QStringLiteral("Close"), {163, 304, 80, 20});

    rectIntro = makePanel(w, "rectIntro", {163, 783, 395, 140});
    TextArea2 = new TextArea(rectIntro);
    TextArea2->setObjectName(QStringLiteral("TextArea2"));
    TextArea2->setGeometry(0, 0, 395, 140);
    TextArea2->setReadOnly(true);
    TextArea2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TextArea2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TextArea2->setStyleSheet(QStringLiteral("color: #000000; background: #FFFFFF"));
    TextArea2->setText(welcomeText(m_variant));
    TextArea2->setTabChangesFocus(true);

    lblTitle = makeLabel(w, "lblTitle", QStringLiteral("Introduction"), {163, 15, 396, 20}, "000000");
    QFont titleFont = lblTitle->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(TitlePixels);
    lblTitle->setFont(titleFont);
    lblTitle->installEventFilter(this);

    cmdContinue = makeButton(w, "cmdContinue", QStringLiteral("Continue"), {478, 304, 80, 20});
    cmdBack = makeButton(w, "cmdBack", QStringLiteral("Go Back"), {386, 304, 80, 20});
    cmdBack->setEnabled(false);

    rectDiscovery = makePanel(w, "rectDiscovery", {164, 501, 395, 140});
    txtLog = new TextArea(rectDiscovery);
    txtLog->setObjectName(QStringLiteral("txtLog"));
    txtLog->setGeometry(172 - 164, 514 - 501, 380, 111);
    txtLog->setReadOnly(true);
    txtLog->setFrameShape(QFrame::NoFrame);
    txtLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    txtLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    txtLog->setFocusPolicy(Qt::ClickFocus);
    // Its own grey only: an unscoped sheet reaches the context menu, a child of
    // the control, whose entries then look disabled.
    txtLog->setStyleSheet(QStringLiteral("#txtLog { color: #7F7F7F; background: #FFFFFF }"));
    txtLog->setMaximumChars(MaxLogChars);
    offerLogMenu(txtLog);
    txtLog->setTabChangesFocus(true);

    rdoFinish = makeRadio(w, m_steps, "rdoFinish", 176);
    rdoFinish->setEnabled(false);

    tmrAuto = makeTimer(Timings::AutoPeriodMs);

    lblRDOIntro = makeLabel(w, "lblRDOIntro", QStringLiteral("Introduction"), {34, 70, 100, 20}, "000000");
    lblRDODiscovery =
        makeLabel(w, "lblRDODiscovery", QStringLiteral("Device Discovery"), {34, 96, 117, 20}, "000000");
    lblRDODiscovery->setEnabled(false);
    lblRDOFirmware =
        makeLabel(w, "lblRDOFirmware", QStringLiteral("Select Firmware"), {34, 122, 100, 20}, "000000");
    lblRDOFirmware->setEnabled(false);
    lblRDOProgram =
        makeLabel(w, "lblRDOProgram", QStringLiteral("Program Device"), {34, 149, 100, 20}, "000000");
    lblRDOProgram->setEnabled(false);
    lblRDOFinish = makeLabel(w, "lblRDOFinish", QStringLiteral("Finish Up"), {34, 176, 100, 20}, "000000");
    lblRDOFinish->setEnabled(false);

    PopupMenu2 = new QComboBox(w);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    PopupMenu2->setGeometry(580, 48, 211, 20);
    PopupMenu2->addItem(QStringLiteral("Select Product"));
    PopupMenu2->addItems(ProductTable::manualPanelNames());
    PopupMenu2->setCurrentIndex(0);

    cmdRecovery = makeButton(w, "cmdRecovery", QStringLiteral("Recovery"), {295, 304, 80, 22});
    cmdRecovery->hide();
}

void Window1::layoutForVariant() {
    if (m_variant == BuildVariant::MacI386) {
        TextArea1->setGeometry(579, 264, 337, 167);
        Listbox1->setGeometry(579, 86, 337, 166);
        Label1->move(570, 337);
    }
}

void Window1::scaleLayout() {
    m_scale.place(m_content);
    m_scale.place(rectIntro);
    m_scale.place(rectDiscovery);
    QFont title = lblTitle->font();
    title.setPixelSize(fromLayout(TitlePixels));
    lblTitle->setFont(title);
    if (m_scale.factor() == 1.0)
        return;
    // Finish Up writes its message at 20 layout pixels into this 20-pixel label,
    // which cuts the descenders off. Scaled, the label grows about its middle to
    // the height of a line of that size, so the shorter texts of the other pages
    // stay where they were.
    QFont finish = lblFileDesc->font();
    finish.setPixelSize(fromLayout(20));
    const int missing = QFontMetrics(finish).height() - lblFileDesc->height();
    if (missing > 0) {
        lblFileDesc->setGeometry(lblFileDesc->x(), lblFileDesc->y() - missing / 2, lblFileDesc->width(),
                                 lblFileDesc->height() + missing);
    }
}

void Window1::rescaleLayout() {
    const LayoutScale before = m_scale;
    before.unplace(m_content);
    before.unplace(rectIntro);
    before.unplace(rectDiscovery);
    lblFileDesc->setGeometry(m_fileDescPlace);
    m_scale = LayoutScale::forLayout({m_content, rectIntro, rectDiscovery});
    scaleLayout();
    // Finish Up's message size, if that page has set it.
    if (QFont finish = lblFileDesc->font(); finish.pixelSize() == before.px(20)) {
        finish.setPixelSize(fromLayout(20));
        lblFileDesc->setFont(finish);
    }
    setContentWidth(m_layoutWidth);
}

void Window1::describeControls() {
    nameStep(rdoIntro, lblRDOIntro);
    nameStep(rdoDiscovery, lblRDODiscovery);
    nameStep(rdoFirmware, lblRDOFirmware);
    nameStep(rdoProgram, lblRDOProgram);
    nameStep(rdoFinish, lblRDOFinish);
    // Read as "Model: Orvane Handheld" and "Firmware Version: v1.0.0", whatever the values become.
    Label5->setBuddy(lblModel);
    Label6->setBuddy(lblVersion);
    AccessibleLabel::markHeading(lblTitle);
    TextArea2->setAccessibleName(QStringLiteral("Welcome text"));
    txtLog->setAccessibleName(QStringLiteral("Activity log"));
    TextArea1->setAccessibleName(QStringLiteral("Detailed activity log"));
    Listbox1->setAccessibleName(QStringLiteral("Firmware file lines"));
    PopupMenu1->setAccessibleName(QStringLiteral("Port"));
    PopupMenu2->setAccessibleName(QStringLiteral("Product"));
    Label1->setAccessibleDescription(QStringLiteral("Port status"));
    rectIntro->setAccessibleName(QStringLiteral("Welcome"));
    rectDiscovery->setAccessibleName(QStringLiteral("Device discovery"));
}

int Window1::fromLayout(int layoutPixels) const {
    return m_scale.px(layoutPixels);
}

bool Window1::offeredToAssistiveTechnology(const QWidget* control) const {
    // A caption is read as part of what it labels.
    if (const auto* label = qobject_cast<const QLabel*>(control); label && label->buddy())
        return false;
    return userCanSee(control);
}

void Window1::connectHandlers() {
    connect(cmdBrowse, &QPushButton::clicked, this, &Window1::cmdBrowse_Action);
    connect(cmdProgram, &QPushButton::clicked, this, &Window1::cmdProgram_Action);
    connect(PopupMenu1, &QComboBox::currentIndexChanged, this, &Window1::PopupMenu1_Change);
    connect(PB1, &QPushButton::clicked, this, &Window1::PB1_Action);
    connect(pbHello, &QPushButton::clicked, this, &Window1::pbHello_Action);
    connect(tmrAuto, &PeriodTimer::Action, this, &Window1::tmrAuto_Action);
    connect(cmdAuto, &QPushButton::clicked, this, &Window1::cmdAuto_Action);
    connect(cmdClose, &QPushButton::clicked, this, &Window1::cmdClose_Action);
    connect(cmdContinue, &QPushButton::clicked, this, &Window1::cmdContinue_Action);
    connect(cmdBack, &QPushButton::clicked, this, &Window1::cmdBack_Action);
    connect(cmdRecovery, &QPushButton::clicked, this, &Window1::cmdRecovery_Action);

    connectSession();

    // Recovery is the window's cancel button: Escape presses it where Recovery may act.
    auto* cancelKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(cancelKey, &QShortcut::activated, this, [this] {
        if (recoveryOffered() && cmdRecovery->isVisible() && cmdRecovery->isEnabled())
            cmdRecovery->click();
    });
}

QString Window1::welcomeText(BuildVariant variant) {
    static const char* const lines[] = {
        "Welcome to the Tarnwick application. This update program will download firmware updates to Halvorn "
        "Micro devices.",
        "",
        "WARNING:",
        " ",
        "You are about to update your firmware on the Orvane basestation, which has the potential to disable "
        "your basestation if it does not complete successfully.",
        " ",
        "Make sure you follow the proper procedures and precautions to ensure successful updating of your "
        "basestation:",
        " ",
        "- Use a working standard USB 2.0 cable",
        " ",
        "- If you are running on a laptop, make sure it's plugged in to AC power and does not go to sleep or "
        "hybernate.",
        " ",
        "- Do not interrupt the update process before it's complete",
        " ",
        "- If required, load the basestation drivers before attempting a firmware update.",
        " ",
        "- Do not unplug the basestation unit during the update. Unplug the basestation ONLY when the "
        "firmware "
        "update process reports it has successfully completed.",
        " ",
        "- Only use authorized files provided by Halvorn Micro to update the basestation",
        " ",
        "Not following these procedures and precautions may render your unit inoperable and will require a "
        "repair return at your expense to Halvorn.",
    };
    QStringList text;
    for (const char* line : lines)
        text.append(QLatin1String(line));
    return text.join(multiLineEnd(variant));
}

int Window1::contentWidth() const {
    return m_layoutWidth;
}

bool Window1::isExpanded() const {
    return contentWidth() > 600;
}

void Window1::setContentWidth(int width) {
    m_layoutWidth = width;
    const int menuHeight = menuBar() && !menuBar()->isNativeMenuBar() ? menuBar()->sizeHint().height() : 0;
    // Fixed size: the user cannot resize the window; only the title click changes its width.
    setFixedSize(fromLayout(width), fromLayout(ContentHeight) + menuHeight);
    m_content->setFixedSize(fromLayout(width), fromLayout(ContentHeight));
    // Label1 is anchored left and right: its right edge stays 17 pixels from the window's.
    Label1->resize(std::max(0, fromLayout(width - 17) - Label1->x()), Label1->height());
    updateFocusChain();
    announceControls();
}

void Window1::announceControls() {
    // Which controls a user can see has changed: assistive technology reads the content's children again.
    QAccessibleEvent reorder(m_content, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reorder);
}

void Window1::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_content)
        TextInk::refresh(m_content);
    // The system font changed: once every control has its new font, the layout
    // is scaled for it.
    if (event->type() == QEvent::FontChange && m_content)
        QMetaObject::invokeMethod(this, &Window1::rescaleLayout, Qt::QueuedConnection);
}

void Window1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    updateFocusChain();
}

void Window1::connectSession() {
    connect(m_session, &UpdateSession::logged, this, &Window1::LogTxt);
    connect(m_session, &UpdateSession::detailLogged, this, &Window1::onDetailLogged);
    connect(m_session, &UpdateSession::deviceText, this, &Window1::onDeviceText);
    connect(m_session, &UpdateSession::identified, this, &Window1::onIdentified);
    connect(m_session, &UpdateSession::connected, this, &Window1::onConnected);
    connect(m_session, &UpdateSession::phaseChanged, this, &Window1::applyLocks);
    connect(m_session, &UpdateSession::progressed, this, &Window1::onProgressed);
    connect(m_session, &UpdateSession::finished, this, &Window1::onFinished);
    connect(m_session, &UpdateSession::versionShown, this, &Window1::onVersionShown);
    connect(m_session, &UpdateSession::failed, this, &Window1::onFailed);
    connect(m_session, &UpdateSession::replyProcessed, this, &Window1::replyProcessed);
    connect(m_session, &UpdateSession::commandAnswered, this, &Window1::commandAnswered);
    connect(m_scan, &DeviceScan::started, this, &Window1::onScanStarted);
    connect(m_scan, &DeviceScan::probing, this, [this](std::int64_t index) {
        progressWindow()->ProgressBar1->setValue(static_cast<int>(index + 1));
    });
    connect(m_scan, &DeviceScan::deviceFound, this,
            [this](const FoundDevice& device) { PortToUse = device.port; });
    connect(m_scan, &DeviceScan::finishing, this, &Window1::closeProgressWindow);
    connect(m_scan, &DeviceScan::finished, this, &Window1::onScanFinished);
}

RunPhase Window1::phase() const {
    return m_session->phase();
}

QList<QWidget*> Window1::lockedControls() const {
    return {cmdBrowse, cmdBack, cmdContinue, cmdRecovery, PB1,
            cmdAuto,   pbHello, cmdProgram,  PopupMenu1,  PopupMenu2};
}

void Window1::applyLocks() {
    for (QWidget* control : lockedControls()) {
        // Finish Up's "Finished" stays usable: it only ends the application.
        const bool exempt = control == cmdContinue && phase() == RunPhase::Done;
        if (busy() && !exempt) {
            if (!m_heldEnabled.contains(control))
                m_heldEnabled.insert(control, control->isEnabled());
            control->setEnabled(false);
        } else if (exempt) {
            m_heldEnabled.remove(control);
        } else if (m_heldEnabled.contains(control)) {
            control->setEnabled(m_heldEnabled.take(control));
        }
    }
    updateFocusChain();
}

bool Window1::recoveryOffered() const {
    return !busy() && WIZARD_PAGE == 1 && m_scanFoundNothing;
}

void Window1::updateRecoveryButton() {
    cmdRecovery->setVisible(recoveryOffered());
    updateFocusChain();
}

bool Window1::userCanReach(const QWidget* control) const {
    return control->isEnabled() && userCanSee(control);
}

bool Window1::userCanSee(const QWidget* control) const {
    if (!control->isVisibleTo(m_content))
        return false;
    const QPoint centre = QRect(control->mapTo(m_content, QPoint(0, 0)), control->size()).center();
    if (!m_content->rect().contains(centre))
        return false;
    // Covered by a control created later (a panel over the file controls).
    const QWidget* top = m_content->childAt(centre);
    return top == control || control->isAncestorOf(top);
}

void Window1::updateFocusChain() {
    for (auto it = m_focusPolicies.cbegin(); it != m_focusPolicies.cend(); ++it) {
        QWidget* control = it.key();
        // Qt passes disabled controls by itself; hidden, covered and
        // off-screen ones must not be reachable by Tab or a click either.
        control->setFocusPolicy(userCanSee(control) ? it.value() : Qt::NoFocus);
    }
    QWidget* focused = m_content->focusWidget();
    while (focused && !m_focusPolicies.contains(focused) && focused->parentWidget() != m_content)
        focused = focused->parentWidget();
    if (focused && m_focusPolicies.contains(focused) && !userCanReach(focused)) {
        if (userCanReach(cmdContinue))
            cmdContinue->setFocus();
        else if (userCanReach(cmdClose))
            cmdClose->setFocus();
    }
}

bool Window1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lblTitle && event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const auto pos = mouse->position().toPoint();
        return lblTitle_MouseDown(pos.x(), pos.y());
    }
    return QMainWindow::eventFilter(watched, event);
}

void Window1::closeEvent(QCloseEvent* event) {
    event->accept();
    Event_Close();
}

frmProgress* Window1::progressWindow() {
    if (m_progress.isNull()) {
        m_progress = new frmProgress(this);
        m_progressShown = false;
        connect(m_progress.data(), &frmProgress::closed, this, [this] {
            // Closed means gone: the next use creates it afresh with its layout values.
            if (auto* old = m_progress.data()) {
                m_progress.clear();
                m_progressShown = false;
                old->deleteLater();
            }
        });
    }
    return m_progress.data();
}

void Window1::showProgressWindow() {
    auto* progress = progressWindow();
    m_progressShown = true;
    // Shown without blocking: timers and serial events keep running underneath.
    progress->show();
}

void Window1::closeProgressWindow() {
    if (!m_progress.isNull())
        m_progress->close();
}

// A secondary window exists at most once; closing it (any button, Escape, the
// title bar) ends it, and the next use creates it afresh.
template <typename Dialog> static void forgetWhenFinished(QPointer<Dialog>& slot, Window1* owner) {
    QObject::connect(slot.data(), &QDialog::finished, owner, [&slot] {
        if (auto* old = slot.data()) {
            slot.clear();
            old->deleteLater();
        }
    });
}

frmAgree* Window1::agreementWindow() {
    if (m_agree.isNull()) {
        m_agree = new frmAgree(*this);
        forgetWhenFinished(m_agree, this);
    }
    return m_agree.data();
}

frmAbout* Window1::aboutWindow() {
    if (m_about.isNull()) {
        m_about = new frmAbout(this, m_variant);
        forgetWhenFinished(m_about, this);
    }
    return m_about.data();
}

bool Window1::_AboutItem_Action() {
    m_platform.runModal(aboutWindow());
    return true;
}

void Window1::AddMenuHandlers() {
    menuBar1->setAboutHandler([this] { _AboutItem_Action(); });
}
