// Whether an update can run: a terminal on which one can, broken in one way after the other.
#include "fwcheck/Check.h"
#include "lab/ScriptedHttpServer.h"
#include "support/TestPlatform.h"
#ifdef FW_SEAL
#include "support/SealSigner.h"
#endif
#include "update/rig/Samples.h"
#include "vex/CBusConnection.h"
#include "vex/ConfigDatabaseConnection.h"
#include "vex/FdLoop.h"
#include "workers/ConfigNames.h"
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <map>
#include <sqlite3.h>

namespace {

using fwcheck::Answer;
using fwcheck::Verdict;
using testing::HasSubstr;

std::string textOf(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

class Fwcheck : public testing::Test {
  protected:
    Fwcheck() { mend(); }

    // A terminal on which an update can run; all but bus and web server is made anew.
    void mend() {
        std::filesystem::remove_all(file("keys"));
        for (const char* const folder : {"run", "proc", "fw", "tmp"}) {
            std::filesystem::remove_all(file(folder));
            std::filesystem::create_directory(file(folder));
        }
        addDaemon("812");
        const std::string record = textOf(hostcfg::build(rig::installedFor(rig::standardPools())));
        write("record", record);
        std::filesystem::remove(file("backup"));
        for (const char* const end : {"", "-wal", "-shm"})
            std::filesystem::remove(mPlatform.database() + end);
        places.run = file("run");
        places.processes = file("proc");
        places.downloads = file("fw");
        places.temporary = file("tmp");
        places.keys = file("keys");
        places.serial = file("serial");
        places.record = {file("record"), file("backup")};
        places.now = 1800000000;
        set({{ConfigKey::ConfigStatus, "complete"},
             {ConfigKey::InstalledVersion, "1.04 3"},
             {ConfigKey::MajorVersion, "1"},
             {ConfigKey::MinorVersion, "5"},
             {ConfigKey::BuildLabel, "7"},
             {ConfigKey::UpdateUrl, mServer.url()}});
        mServer.setImage(textOf(rig::makeImage(7).build()));
        mServer.setScript({});
        ASSERT_TRUE(mDaemon.connect(BusName::Client, mLoop));
    }

    void trust(const std::string& key) {
        std::filesystem::create_directory(places.keys);
        write("keys/maker.pub", key);
    }
    std::string file(const std::string& name) const { return mPlatform.directory().file(name); }
    void write(const std::string& name, const std::string& text) const {
        mPlatform.directory().write(name, text);
    }
    void writeStatus(const std::string& text) const {
        std::filesystem::create_directory(file("run/fw_download"));
        write("run/fw_download/status.json", text);
    }
    void addDaemon(const std::string& pid) const {
        std::filesystem::create_directory(file("proc/" + pid));
        write("proc/" + pid + "/comm", "fw_download\n");
    }

    void endDaemon() {
        std::filesystem::remove_all(file("proc/812"));
        mDaemon.disconnect();
    }

    static void set(const std::vector<std::pair<std::string, std::string>>& values) {
        auto& database = *common::ConfigDatabaseConnection::getInstance();
        ASSERT_TRUE(database.open() && database.writeStrings(values)) << database.lastError();
        database.disconnect();
    }
    static void setUrl(const std::string& url) { set({{ConfigKey::UpdateUrl, url}}); }

    void answer(int status) {
        lab::HttpScript script;
        script.status = status;
        mServer.setScript(script);
    }

    // The questions with a wrong answer, in their order; the answers stay in `answers`.
    std::string wrongs() {
        answers.clear();
        std::string names;
        const bool isGood = fwcheck::check(places, [&](const Answer& given) {
            answers[given.question] = given;
            if (given.verdict == Verdict::Wrong)
                names += (names.empty() ? "" : " ") + given.question;
        });
        EXPECT_EQ(isGood, names.empty());
        return names;
    }

    support::TestPlatform mPlatform;
    lab::ScriptedHttpServer mServer;
    common::FdLoop mLoop;
    common::CBusConnection mDaemon; // has the daemon's name
    fwcheck::Places places;
    std::map<std::string, Answer> answers;
};

TEST_F(Fwcheck, FindsThatAnUpdateCanRunOrThatNoneIsNeeded) {
    EXPECT_EQ(wrongs(), "");
    for (const auto& [question, given] : answers)
        EXPECT_EQ(given.verdict, Verdict::Ok) << question;
    EXPECT_EQ(answers.size(), 16U);
    EXPECT_EQ(answers["need"].text, "from 1.04-3 to 1.05-7");
    EXPECT_THAT(answers["image"].text, HasSubstr("release 1.05-7, "));
    EXPECT_THAT(answers["space"].text, HasSubstr(" are needed"));

    places.downloads += "/fw"; // which the daemon makes
    EXPECT_EQ(wrongs(), "");

    setUrl("http://me:hush@127.0.0.1:1/i");
    EXPECT_EQ(wrongs(), "server");
    for (const auto& [question, given] : answers)
        EXPECT_EQ(given.text.find("hush"), std::string::npos) << question;

    const std::pair<const char*, const char*> needs[] = {{"1.10 3", "back from 1.10-3 to 1.05-7"},
                                                         {"1.05 10", "back from 1.05-10 to 1.05-7"},
                                                         {"1.05 A", "from 1.05-A to 1.05-7"}};
    for (const auto& [installed, text] : needs) {
        set({{ConfigKey::InstalledVersion, installed}});
        wrongs();
        EXPECT_EQ(answers["need"].text, text);
    }
    set({{ConfigKey::InstalledVersion, "1.05 7"}});
    EXPECT_EQ(wrongs(), "");
    EXPECT_EQ(answers["need"].text, "none, 1.05-7 is installed");
    EXPECT_EQ(answers["server"].verdict, Verdict::NotAsked);

    mend();
    std::filesystem::copy(file("record"), file("backup"));
    write("record", "");
    places.now = 0;
    EXPECT_EQ(wrongs(), "");
    EXPECT_THAT(answers["record"].text, HasSubstr("from the backup " + file("backup") + ", since "));
    EXPECT_EQ(answers["clock"].text, "1970-01-01, which only https minds");
}

TEST_F(Fwcheck, NamesWhatIsInTheWayAndWhatHelps) {
    struct Row {
        const char* wrong; // questions
        const char* text;  // in the answer to the first
        std::function<void()> breakIt;
    };
    const auto key = [](const char* name, const char* value) { return [=] { set({{name, value}}); }; };
    const auto inPlaces = [this](auto change) { return [this, change] { change(places); }; };
    using fwcheck::Places;
    const Row rows[] = {
        {"daemon", "it does not run: start it", [&] { endDaemon(); }},
        {"daemon", "fw_download.pid is left",
         [&] {
             endDaemon();
             write("run/fw_download.pid", "812\n");
         }},
        {"daemon", "2 of it run, processes 99, 812: kill all but one",
         [&] {
             addDaemon("99");
             writeStatus(R"({"pid": 99, "state": "no-bus"})"); // the other one has the name
         }},
        {"bus-name", "the daemon does not have the name fwdownload", [&] { mDaemon.disconnect(); }},
        {"bus-name", "another program has the name fwdownload",
         [&] { writeStatus(R"({"pid": 812, "state": "no-bus"})"); }},
        {"configuration", "'cfg.config.status' is missing", key(ConfigKey::ConfigStatus, "")},
        {"configuration", "'cfg.config.status' is 'partial'", key(ConfigKey::ConfigStatus, "partial")},
        {"version", "major_version' is missing", key(ConfigKey::MajorVersion, "")},
        {"version", "build_label' is missing", key(ConfigKey::BuildLabel, "")},
        {"version", "'1.0x-7' is no version", key(ConfigKey::MinorVersion, "x")},
        {"url", "sw_update_url' is missing", key(ConfigKey::UpdateUrl, "")},
        {"url", "sw_update_url' cannot be: it does not begin with", key(ConfigKey::UpdateUrl, "ftp://h/i")},
        {"installed", "currentset.version' is missing", key(ConfigKey::InstalledVersion, "")},
        {"installed", "'1.04-3' is no version", key(ConfigKey::InstalledVersion, "1.04-3")},
        {"downloads", "use fwctl enable", key(ConfigKey::DownloadDisabled, "1")},
        {"record", "No such file", inPlaces([](Places& p) { p.record.primary += "x"; })},
        {"record", "offset 8: the main header declares more bytes",
         [&] { write("record", std::string(5120, 'x')); }},
        {"clock server", "it is 1970-01-01: set it",
         [&] {
             places.now = 0;
             setUrl("https://127.0.0.1:1/i");
         }},
        {"server", "Could", key(ConfigKey::UpdateUrl, "http://127.0.0.1:1/i")},
        {"server", "Could", key(ConfigKey::UpdateUrl, "http://nowhere.invalid/i")},
        {"server", "the server answered 401: user and password", [&] { answer(401); }},
        {"server", "the server answered 404: put the image there", [&] { answer(404); }},
        {"server", "ignores byte ranges: it answered 200",
         [&] {
             lab::HttpScript script;
             script.ignoreRange = true;
             mServer.setScript(script);
         }},
        {"image", "is not an image", [&] { mServer.setImage(std::string(9999, 'x')); }},
        {"image", "it is release 1.05-8, configured is 1.05-7",
         [&] { mServer.setImage(textOf(rig::makeImage(8).build())); }},
        {"image", "does not become ready",
         [&] { // a header behind the start
             std::string image = textOf(rig::makeImage(7).build());
             image[static_cast<size_t>(rig::makeImage(7).offsetOf(2)) + 20] ^= 1;
             mServer.setImage(image);
         }},
#ifdef FW_SEAL
        {"seal", "it does not end in a signature: this terminal takes sealed releases only",
         [&] { trust(support::SealSigner().keyFile()); }},
        {"seal", "maker.pub: is no public key: no release is taken until it is right", [&] { trust("key"); }},
#endif
        {"space", "No such file or directory", inPlaces([](Places& p) { p.downloads += "x/fw"; })},
        {"space", "it is not a directory", inPlaces([](Places& p) { p.downloads = p.record.primary; })},
        {"temporary", "No such file or directory", inPlaces([](Places& p) { p.temporary += "x"; })},
        {"database", "see that VEX_CONFIGDB is right",
         [&] { std::filesystem::remove(mPlatform.database()); }},
        {"database", "is not a database",
         [&] {
             for (const char* const end : {"-wal", "-shm"})
                 std::filesystem::remove(mPlatform.database() + end);
             write("config.db", std::string(9999, 'x'));
         }},
        {"bus", "start dbus", [&] { mPlatform.bus().stop(); }},
    };
    for (const Row& row : rows) {
        mend();
        row.breakIt();
        EXPECT_EQ(wrongs(), row.wrong) << row.text;
        const std::string wrong = row.wrong;
        EXPECT_THAT(answers[wrong.substr(0, wrong.find(' '))].text, HasSubstr(row.text));
    }
}

// SQLite is patient, so this takes a while.
TEST_F(Fwcheck, NamesADatabaseThatAnotherProgramHolds) {
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(mPlatform.database().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(holder, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
        SQLITE_OK);
    EXPECT_EQ(wrongs(), "database");
    EXPECT_THAT(answers["database"].text, HasSubstr("locked: see which program holds it"));
    sqlite3_close(holder);
}

TEST_F(Fwcheck, AsksNoMoreOfAServerThatIsSlowWhenItIsStopped) {
    lab::HttpScript silent;
    silent.headBytes = 0;
    silent.end = lab::HttpScript::Stall;
    mServer.setScript(silent);
    EXPECT_FALSE(fwcheck::check(
        places, [](const Answer&) {}, [] { return true; }));
}

} // namespace
