#pragma once

#include "engine/session/devicescan.h"
#include "engine/session/updatesession.h"
#include "platform/periodtimer.h"
#include "platform/serialcontrol.h"

// The one door into a session's and a scan's inner state, for the suites, the
// fuzzers and the benchmarks that check the receive path, the sequencer and the
// timers from inside. Front ends use the public face of UpdateSession and
// DeviceScan; nothing in src/ but these two classes' own files includes this one.
class SessionSeam final {
public:
    static UpdateState& state(UpdateSession& s) { return s; }
    static const UpdateState& state(const UpdateSession& s) { return s; }
    static SerialControl& serial(UpdateSession& s) { return *s.Serial1; }
    static PeriodTimer& programTimer(UpdateSession& s) { return *s.tmrProgram; }
    static PeriodTimer& watchdog(UpdateSession& s) { return *s.tmrTimeout; }
    static void setPhase(UpdateSession& s, RunPhase phase) { s.setPhase(phase); }
    // The label the device showed before the run, which beginRun() sets.
    static QString& VersionBefore(UpdateSession& s) { return s.VersionBefore; }

    static bool SendData(UpdateSession& s, const QByteArray& data) { return s.SendData(data); }
    static void LogTxt(UpdateSession& s, const QString& text) { s.LogTxt(text); }
    static bool ChkPkt(UpdateSession& s) { return s.ChkPkt(); }
    static void ProcessPkt(UpdateSession& s) { s.ProcessPkt(); }
    static void MakePkt(UpdateSession& s) { s.MakePkt(); }
    static std::int64_t GetNextByte(UpdateSession& s) { return s.GetNextByte(); }
    static void tmrProgram_Action(UpdateSession& s) { s.tmrProgram_Action(); }
    static void tmrTimeout_Action(UpdateSession& s) { s.tmrTimeout_Action(); }
    static QString connectionText(const UpdateSession& s, const QByteArray& reply) {
        return s.connectionText(reply);
    }

    static PeriodTimer& discoverTimer(DeviceScan& scan) { return *scan.tmrSerialDiscover; }
    // A scan's counts, set by a test to put it where a real scan would stand.
    static std::int64_t& CurrentPort(DeviceScan& scan) { return scan.CurrentPort; }
    static std::int64_t& PortCount(DeviceScan& scan) { return scan.PortCount; }
    static std::int64_t& DevicesFound(DeviceScan& scan) { return scan.DevicesFound; }
    static std::int64_t& PortToUse(DeviceScan& scan) { return scan.PortToUse; }
    static void CheckforDevice(DeviceScan& scan) { scan.CheckforDevice(); }
    static void tmrSerialDiscover_Action(DeviceScan& scan) { scan.tmrSerialDiscover_Action(); }
};
