// A terminal in one thread and in virtual time: the daemon's real dispatch, update handler, file handler and
// configuration monitor over a temporary directory and a configuration in memory; the downloader with the web
// server is scripted. One tick is one second.
#ifndef TESTS_UPDATE_RIG_TERMINAL_H
#define TESTS_UPDATE_RIG_TERMINAL_H

#include "hostconfig/HostConfigRecord.h"
#include "imagefile/ImageBuilder.h"
#include "lab/TemporaryDirectory.h"
#include "plan/OpenDaemon.h"
#include "seal/SealGate.h"
#include "status/StatusFile.h"
#include "support/SealSigner.h"
#include "update/rig/Platform.h"
#include "update/rig/Samples.h"
#include "update/rig/ScriptedServer.h"
#include "workers/ConfigDbMonitor.h"
#include "workers/ZempHandler.h"
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace rig {

using Daemon = plan::OpenDaemon;

// What the configuration database holds.
struct Configuration {
    std::string version;   // reported form, for example "1.05-7"
    std::string installed; // the same form; equal means that no update is needed
    bool disabled = false;
    bool forced = false;
    std::string ready;    // path of the update image that is flagged
    unsigned flagged = 0; // how often one was
    std::string status = "complete";
    unsigned failingReads = 0;  // so many of the next fail
    unsigned failingWrites = 0; // the same, erasures included

    // Whether the flagged image is, by its name, of the configured version.
    bool isReadyForVersion() const;
};

class Terminal : private Platform {
  public:
    Terminal();
    virtual ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    Configuration config;
    ScriptedServer server;
    hostcfg::Description installed;                                   // written by install()
    unsigned downloadTicks = 1;                                       // how long a download takes
    ZempCreator::Failure compileFailure = ZempCreator::Failure::None; // of every compile
    unsigned handlerRests = 0; // for so many ticks the file handler does nothing
    uint64_t diskSize = 0;     // bytes of the files in the download directory at most; 0: any

    // Puts an image on the server under its version's URL.
    void publish(const std::string& version, const imagefile::ImageBuilder& image);
    // What was published last under each version is on the server again.
    void serveWhatWasPublished();
    static std::string urlOf(const std::string& version) {
        return "http://operator:hush@server/" + version + ".zemp";
    }

    // Writes the host configuration record.
    void install();
    void removeRecord();

    // Configures a version and tells the daemon, as a change notice on the bus would.
    void configure(const std::string& version);
    void notify();

    // The daemon as after a power failure; the first status follows three minutes later, or at once.
    void restart(bool statusAtOnce = true);

    // One second. `between` happens after so many of its five steps.
    void tick();
    std::function<void()> between;
    unsigned stepsBefore = 0;

    void run(unsigned ticks);

    // Runs until the update is flagged, not needed, or the daemon has ended; at most `ticks`.
    void runUntilSettled(unsigned ticks);

    bool isReady() const { return !config.ready.empty(); }
    bool isTerminated() const { return daemon->isTerminated(); }
    FwAction::NextAction action() const { return daemon->action(); }

    std::string path(const std::string& name) const { return mDirectory.path() + "/fw/" + name; }
    std::set<std::string> files() const; // names in the download directory
    uint64_t bytesOnDisk() const;
    void write(const std::string& name, const imagefile::Bytes& bytes) const;
    std::string read(const std::string& name) const { return lab::TemporaryDirectory::read(path(name)); }

    // What is wrong with the flagged image against what was published under its version; empty when nothing
    // is. Parts of two images in one are wrong.
    std::string checkReadyImage() const;

    // Faults seen at any time: an image flagged that was not right.
    const std::vector<std::string>& violations() const { return mViolations; }

    std::unique_ptr<Daemon> daemon;

    // As it was after the master's last turn, and its text in the file.
    const status::Report& status() const { return mStatus->report(); }
    std::string statusText() const { return lab::TemporaryDirectory::read(path("../run/status.json")); }

  protected:
    // For a terminal that may have keys: its gate, made anew at each start, and what belongs to an image on
    // the server.
    virtual std::unique_ptr<seal::Gate> makeGate() const { return std::make_unique<seal::Gate>(); }
    virtual void onPublished(const std::string& /*version*/) {}

  private:
    void reportStatus();
    bool onRead(const std::string& key, std::string& value) override;
    bool onWrite(const std::string& key, const std::string& value) override;
    void onSignal(const std::string& name) override;
    void checkFlag(const std::string& occasion);
    bool isSpaceFor(const CompileUpdateZempRequest& request) const;
    void interrupt(unsigned step);
    void serveZempHandler();
    void serveDownloader();

    lab::TemporaryDirectory mDirectory;
    const RecordPaths mRecord{mDirectory.path() + "/none", mDirectory.path() + "/hostcfg"};
    std::unique_ptr<seal::Gate> mGate = std::make_unique<seal::Gate>();
    std::multimap<std::string, imagefile::Bytes> mPublished; // by URL, the first one first
    std::unique_ptr<ZempHandler> mZempHandler;
    std::unique_ptr<ConfigDbMonitor> mMonitor;
    std::unique_ptr<status::StatusFile> mStatus;
    uint64_t mNow = 0;
    uint64_t mConfiguredAt = 0; // when a version was configured last, or the database failed
    uint64_t mMonitorAt = 0;    // when the monitor's first tick comes
    DownloadRequest* mCurrent = nullptr;
    unsigned mCurrentTicks = 0;
    std::vector<std::string> mViolations;
};

// Published image, record, configuration and a fresh daemon.
void prepare(Terminal& terminal, uint16_t build, const std::vector<PoolSpec>& pools = standardPools());

} // namespace rig

#endif
