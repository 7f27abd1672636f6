#pragma once

#include "engine/log/runlog.h"
#include "engine/session/devicescan.h"
#include "engine/session/runphase.h"
#include "engine/session/updatesession.h"
#include "gui/buildvariant.h"
#include "gui/layoutscale.h"
#include "platform/portinfo.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

class Platform;
class PeriodTimer;
class TextArea;
class ProgressWheel;
class frmProgress;
class frmAgree;
class frmAbout;
class MenuBar1;
class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QListWidget;
class QPushButton;
class QRadioButton;

// The main window: the wizard, and a view of one update session and one
// device scan that hold the conversation with the device. Its handlers forward
// the user's actions to them, and it applies their reports to the controls,
// the pages and the system's message boxes. The methods are defined beside the
// subsystem they belong to (link/, firmware/, programming/, wizard/); this file
// and window1.cpp hold the window itself and its controls.
class Window1 final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int NormalWidth = 571;
    static constexpr int ExpandedWidth = 930;
    static constexpr int ContentHeight = 357;
    // The title's text size, 14 points in a layout drawn at 72 pixels per inch.
    static constexpr int TitlePixels = 14;
    // The port list's first row: no port picked by hand.
    static inline const QString SelectPortText = QStringLiteral("Select Port");
    // A whole update in the expanded view logs a few hundred kilobytes; the
    // logs keep their last two million characters.
    static constexpr qsizetype MaxLogChars = 2'000'000;

    explicit Window1(Platform& platform, BuildVariant variant = defaultBuildVariant(),
                     QWidget* parent = nullptr);
    ~Window1() override;

    BuildVariant variant() const { return m_variant; }
    Platform& platform() const { return m_platform; }
    // The expanded view: everything that depends on it tests for a window wider than 600 layout pixels.
    bool isExpanded() const;
    // The content's width in layout pixels (NormalWidth or ExpandedWidth), whatever the scale.
    int contentWidth() const;
    void setContentWidth(int width);
    // Places, sizes and font sizes of the layout are in layout pixels: this is
    // where they are on the screen, scaled for a system font larger than the
    // layout's (see LayoutScale). Code that moves a control to a layout place goes through it.
    int fromLayout(int layoutPixels) const;
    const LayoutScale& layoutScale() const { return m_scale; }

    // The conversation with the device, which this window shows.
    UpdateSession& session() const { return *m_session; }
    DeviceScan& scan() const { return *m_scan; }

    // The wizard's page, the firmware file's processor name, and whether the
    // user chose recovery mode.
    std::int64_t WIZARD_PAGE = 0;
    QString ProcessorType;
    bool Recovery = false;
    // The port a run opens: the one the scan found the device on, or the one
    // picked by hand. Kept by its name, as the system's list may change
    // between the choice and the run.
    // Until anything chose one, the first port the system lists at the run.
    std::optional<PortInfo> PortToUse;

    // Link (link/).
    void pbHello_Action();
    void LogTxt(const QString& text);

    // Firmware image (firmware/).
    void cmdBrowse_Action();
    void CheckProcessor();

    // Programming (programming/).
    void cmdProgram_Action();
    void cmdRecovery_Action();
    void PB1_Action();
    void PopupMenu1_Change();

    // Wizard and discovery (wizard/).
    void UpdateScreen();
    void Event_Open();
    void Event_Close();
    void cmdContinue_Action();
    void cmdBack_Action();
    void cmdClose_Action();
    bool lblTitle_MouseDown(int x, int y);
    void tmrAuto_Action();
    void cmdAuto_Action();

    // The activity log on disk, and its context menu.
    void saveLogAs_Action();
    void openLogFolder_Action();
    // A log's context menu (the activity log's, or the expanded view's detailed
    // log): the text control's own entries, then Save Log As... (that log's text)
    // and Open Log Folder. The caller shows it and owns it.
    QMenu* logMenu(TextArea* log);
    // What Save Log As... offers, text files first.
    static QStringList logSaveFilters();
    // The run log being written now; empty between runs or without a log folder.
    QString runLogPath() const;

    // Shell (app/).
    bool _AboutItem_Action();
    void AddMenuHandlers();

    // The one progress window, created on first use and afresh after it was closed.
    frmProgress* progressWindow();
    bool progressWindowOpen() const { return !m_progress.isNull() && m_progressShown; }
    void showProgressWindow();
    void closeProgressWindow();
    frmAgree* agreementWindow();
    frmAbout* aboutWindow();

    // Controls, in creation order: later ones lie above earlier ones.
    QPushButton* cmdBrowse = nullptr;
    QFrame* Line1 = nullptr;
    QPushButton* cmdProgram = nullptr;
    QLabel* lblFilename = nullptr;
    QLabel* lblFileDesc = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* lblModel = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label4 = nullptr;
    QComboBox* PopupMenu1 = nullptr;
    TextArea* TextArea1 = nullptr;
    QPushButton* PB1 = nullptr;
    ProgressWheel* ProgressWheel1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* pbHello = nullptr;
    QListWidget* Listbox1 = nullptr;
    QPushButton* cmdAuto = nullptr;
    QRadioButton* rdoIntro = nullptr;
    QRadioButton* rdoDiscovery = nullptr;
    QRadioButton* rdoFirmware = nullptr;
    QRadioButton* rdoProgram = nullptr;
    QPushButton* cmdClose = nullptr;
    QFrame* rectIntro = nullptr;
    TextArea* TextArea2 = nullptr;
    QLabel* lblTitle = nullptr;
    QPushButton* cmdContinue = nullptr;
    QPushButton* cmdBack = nullptr;
    QFrame* rectDiscovery = nullptr;
    TextArea* txtLog = nullptr;
    QRadioButton* rdoFinish = nullptr;
    PeriodTimer* tmrAuto = nullptr;
    QLabel* lblRDOIntro = nullptr;
    QLabel* lblRDODiscovery = nullptr;
    QLabel* lblRDOFirmware = nullptr;
    QLabel* lblRDOProgram = nullptr;
    QLabel* lblRDOFinish = nullptr;
    QComboBox* PopupMenu2 = nullptr;
    QPushButton* cmdRecovery = nullptr;

    MenuBar1* menuBar1 = nullptr;

    // The serial ports counted when the window opened, or by the last scan: with
    // none, a scan gives the driver message instead.
    std::int64_t portsCounted() const { return m_portsCounted; }

    // Whether a scan or a programming run is under way, and where it stands.
    RunPhase phase() const;
    // A scan or a run owns the window: nothing may change the file, the page,
    // the port or the product, nor start another scan or run. A finished run
    // keeps the window too: a process performs at most one run.
    bool busy() const { return phase() != RunPhase::Idle; }
    // Recovery may act: on Device Discovery, after a scan that found nothing.
    bool recoveryOffered() const;
    // The user can see the control and use it: shown, enabled, inside the
    // visible part of the window and not covered by another control.
    bool userCanReach(const QWidget* control) const;

    static QString welcomeText(BuildVariant variant);

Q_SIGNALS:
    // For the demo's autopilot and for tests: every log line, and every page drawn.
    void logged(const QString& line);
    void pageShown(std::int64_t page);
    void scanStarted();
    // A reply from the device was recognised and acted on.
    void replyProcessed();
    // The device answered the run's command number `command`, and the window has shown it.
    void commandAnswered(std::int64_t command);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void createControls();
    void layoutForVariant();
    void scaleLayout();
    void rescaleLayout();
    // Accessible names and roles that the controls' captions alone do not give.
    void describeControls();
    void announceControls();
    bool offeredToAssistiveTechnology(const QWidget* control) const;
    void connectHandlers();
    PeriodTimer* makeTimer(int periodMs);
    void connectSession();
    void scanStart();
    // The session's and the scan's reports, applied to the window.
    void onDeviceText(const QByteArray& bytes);
    void onIdentified(const DeviceIdentity& device);
    void onConnected(const QString& text);
    void onProgressed(const SessionProgress& progress);
    void onFinished(const QString& label);
    void onVersionShown(const QString& label);
    void onFailed(const SessionFailure& failure);
    void onDetailLogged(const QString& line);
    // A run log for a scan (no port of its own) or an update (its port, the
    // verified file and its product), ended with the outcome and the device's state.
    void startRunLog(const PortInfo& port, bool withFirmware);
    void endRunLog(const QString& outcome, DeviceState state, RunLog::Verdict verdict);
    void offerLogMenu(TextArea* log);
    void saveLog(const TextArea* log);
    void onScanStarted(std::int64_t portCount);
    void onScanFinished(std::int64_t devicesFound);
    // Disables what the user could use to change the file, the page, the port
    // or the product while a scan or a run is under way, and gives the
    // controls back their states when it ends.
    void applyLocks();
    QList<QWidget*> lockedControls() const;
    void updateRecoveryButton();
    // Only what the user can see takes the keyboard focus.
    void updateFocusChain();
    bool userCanSee(const QWidget* control) const;

    Platform& m_platform;
    BuildVariant m_variant;
    UpdateSession* m_session = nullptr;
    DeviceScan* m_scan = nullptr;
    // The ports the developer panel's port list shows, in its order after "Select Port".
    QList<PortInfo> m_menuPorts;
    QWidget* m_content = nullptr;
    LayoutScale m_scale;
    // Where the layout puts lblFileDesc, which scaling may make taller.
    QRect m_fileDescPlace;
    int m_layoutWidth = NormalWidth;
    QButtonGroup* m_steps = nullptr;
    QPointer<frmProgress> m_progress;
    bool m_progressShown = false;
    // The last finished scan found no device (Recovery is offered on Device Discovery).
    bool m_scanFoundNothing = false;
    QHash<QWidget*, bool> m_heldEnabled;
    QHash<QWidget*, Qt::FocusPolicy> m_focusPolicies;
    // The lines of the file Browse loaded last, which the list box shows; the
    // session holds them as its image once they are verified.
    QStringList m_loadedLines;
    QString m_loadedPath;
    QPointer<RunLog> m_runLog;
    bool m_logWarned = false;
    // The ports counted when the window opened, or by the last scan.
    std::int64_t m_portsCounted = 0;
    QPointer<frmAgree> m_agree;
    QPointer<frmAbout> m_about;
};
