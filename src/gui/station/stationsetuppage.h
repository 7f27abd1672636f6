#pragma once

#include "engine/station/stationprofile.h"

#include <QWidget>

class Platform;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

// The station's set-up: the firmware file (checked as every front end checks
// it, its product, size and SHA-256 shown), the version expected, which ports
// are slots (every USB serial port, or patterns as the command line takes
// them, each port shown under its socket's stable name with a label of its
// own), the record file and the sounds. What it holds is a StationProfile;
// the profile's SHA-256 is shown as it changes.
class StationSetupPage final : public QWidget {
    Q_OBJECT
public:
    StationSetupPage(Platform& platform, QWidget* parent = nullptr);

    void setProfile(const StationProfile& profile, const QString& path);
    StationProfile profile() const;
    QString profilePath() const { return m_profilePath; }
    void setProfilePath(const QString& path);
    // Why the profile cannot run yet, or empty.
    QString problem() const;
    // The ports listed now, again, with the slots the patterns make of them.
    void refreshPorts();

    // The controls, for tests and the window.
    QLineEdit* firmwareField() const { return m_firmware; }
    QLabel* firmwareFacts() const { return m_facts; }
    QLineEdit* expectField() const { return m_expect; }
    QLineEdit* patternsField() const { return m_patterns; }
    QRadioButton* allPortsChoice() const { return m_allPorts; }
    QTableWidget* slotTable() const { return m_slots; }
    QLineEdit* recordField() const { return m_record; }
    QLineEdit* databaseField() const { return m_database; }
    QCheckBox* soundsChoice() const { return m_sounds; }
    QLabel* profileHash() const { return m_hash; }
    QPushButton* runButton() const { return m_run; }

Q_SIGNALS:
    // "Save and run": the window saves the profile and starts the station.
    void runRequested();
    // Open another profile file.
    void openRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyFonts();
    void chooseFirmware();
    void chooseRecord();
    void checkFirmware();
    void changed();
    QStringList patterns() const;

    Platform& m_platform;
    QString m_profilePath;
    // What the form does not show, kept as loaded.
    StationProfile m_loaded;
    QMap<QString, QString> m_labels;
    QLabel* m_title = nullptr;
    QLabel* m_pathLabel = nullptr;
    QLineEdit* m_firmware = nullptr;
    QLabel* m_facts = nullptr;
    QLineEdit* m_expect = nullptr;
    QLineEdit* m_name = nullptr;
    QRadioButton* m_allPorts = nullptr;
    QRadioButton* m_somePorts = nullptr;
    QLineEdit* m_patterns = nullptr;
    QTableWidget* m_slots = nullptr;
    QLineEdit* m_record = nullptr;
    QLineEdit* m_database = nullptr;
    QCheckBox* m_sounds = nullptr;
    QLabel* m_hash = nullptr;
    QPushButton* m_run = nullptr;
    QString m_fileProblem;
    bool m_filling = false;
};
