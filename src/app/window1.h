#pragma once

#include "app/buildvariant.h"
#include "link/announcedversion.h"
#include "link/updatestate.h"
#include "programming/commandport.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>

class Platform;
class PeriodTimer;
class SerialControl;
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
class QListWidget;
class QPushButton;
class QRadioButton;

// The main window holds the whole wizard and the whole update state: there is
// one per process, and every handler of a button, timer or the serial control
// is a method of it. The methods are defined beside the subsystem they belong
// to (link/, firmware/, programming/, wizard/); this file and window1.cpp hold
// the window itself and its controls.
class Window1 final : public QMainWindow, public UpdateState, private CommandPort {
    Q_OBJECT
public:
    static constexpr int NormalWidth = 571;
    static constexpr int ExpandedWidth = 930;
    static constexpr int ContentHeight = 357;
    // A whole update in the expanded view logs a few hundred kilobytes; the
    // logs keep their last two million characters.
    static constexpr qsizetype MaxLogChars = 2'000'000;
    // No bootloader reply comes anywhere near this; bytes collected past it
    // without the closing "K" are dropped.
    static constexpr qsizetype MaxPendingReply = 4096;

    explicit Window1(Platform& platform, BuildVariant variant = defaultBuildVariant(),
                     QWidget* parent = nullptr);
    ~Window1() override;

    BuildVariant variant() const { return m_variant; }
    Platform& platform() const { return m_platform; }
    // The expanded view: everything that depends on it tests for a window wider than 600 pixels.
    bool isExpanded() const;
    int contentWidth() const;
    void setContentWidth(int width);

    // Link (link/).
    bool SendData(const QByteArray& data);
    void Serial1_DataAvailable();
    void Serial1_Error();
    void pbHello_Action();
    bool ChkPkt();
    void ProcessPkt();
    void LogTxt(const QString& text);

    // Firmware image (firmware/).
    void cmdBrowse_Action();
    void CheckProcessor();
    std::int64_t GetNextByte();

    // Programming (programming/).
    void MakePkt();
    bool ErasePage(std::int64_t address) override;
    bool WriteRow(std::int64_t address, bool AddSuffix, bool BlankRow) override;
    void cmdProgram_Action();
    void tmrProgram_Action();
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
    void CheckforDevice();
    void tmrSerialDiscover_Action();
    void tmrTimeout_Action();
    void tmrAuto_Action();
    void cmdAuto_Action();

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
    std::unique_ptr<SerialControl> Serial1;
    QListWidget* Listbox1 = nullptr;
    PeriodTimer* tmrSerialDiscover = nullptr;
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
    PeriodTimer* tmrProgram = nullptr;
    QLabel* lblRDOIntro = nullptr;
    QLabel* lblRDODiscovery = nullptr;
    QLabel* lblRDOFirmware = nullptr;
    QLabel* lblRDOProgram = nullptr;
    QLabel* lblRDOFinish = nullptr;
    PeriodTimer* tmrTimeout = nullptr;
    QComboBox* PopupMenu2 = nullptr;
    QPushButton* cmdRecovery = nullptr;

    MenuBar1* menuBar1 = nullptr;

    // Not part of the update itself: set once the user has pressed Program and
    // the port opened, and once the bootloader's reply has started the run.
    bool ProgramStarted = false;
    bool RunStarted = false;
    // The new firmware's start-up text has completed the run.
    bool RunCompleted = false;
    // The version label the start-up text has announced so far, and the label
    // shown before the run completed, which the new one is compared with.
    AnnouncedVersion NewVersion;
    QString VersionBefore;

    static QString welcomeText(BuildVariant variant);

Q_SIGNALS:
    // For the demo's autopilot and for tests: every log line, and every page drawn.
    void logged(const QString& line);
    void pageShown(std::int64_t page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void layoutForVariant();
    void connectHandlers();
    PeriodTimer* makeTimer(int periodMs);
    QString portName(std::int64_t index) const;
    QString connectionText(const QByteArray& versionReply) const;
    void scanStart();
    void restartWatchdog();
    bool probing() const;
    void showNewVersion(const QByteArray& completingChunk);

    Platform& m_platform;
    BuildVariant m_variant;
    QWidget* m_content = nullptr;
    QButtonGroup* m_steps = nullptr;
    QPointer<frmProgress> m_progress;
    bool m_progressShown = false;
    // Counts every write to the device, so the receive path can tell whether a
    // reply it handled sent a command.
    qint64 m_sends = 0;
    QPointer<frmAgree> m_agree;
    QPointer<frmAbout> m_about;
};
