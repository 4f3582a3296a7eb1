// The pieces of telvar-record: its options, names, device names and times,
// and the start sequence it shares with the dialog.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "measurement/StartSequence.h"
#include "tools/record/RecordOptions.h"
#include "tools/record/RecordOutput.h"
#include "tools/record/StableDevice.h"

using namespace record;

namespace
{

// Puts the program name in as argv[0] and ends argv with a null pointer, as main receives them.
// The pointers point into the local copy args, which lives until the call returns and leaves the
// caller's vector untouched.
ParseResult Parse(std::vector<std::string> args, RecordOptions& o, std::string& error)
{
    args.insert(args.begin(), "telvar-record");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return ParseRecordOptions(static_cast<int>(args.size()), argv.data(), o, error);
}

} // namespace

// Parsing no arguments at all must give the values listed below.
TEST(RecordOptionsTest, LeftOutSettingsAreTheDialogsStartUpValues)
{
    RecordOptions o;
    std::string error;
    ASSERT_EQ(Parse({}, o, error), ParseResult::Run) << error;
    EXPECT_EQ(o.port, 1);
    EXPECT_EQ(o.dataType1, 0);
    EXPECT_EQ(o.dataType2, 0);
    EXPECT_EQ(o.bitWidth1, 26);
    EXPECT_EQ(o.bitWidth2, 26);
    EXPECT_EQ(o.clockIndex, 1); // "0.5 M"
    EXPECT_TRUE(o.continuous);
    EXPECT_EQ(o.rateIndex, 1); // "100Hz"
    EXPECT_EQ(o.format, OutputFormat::Dat);
    EXPECT_FALSE(o.reconnect);
}

// Each case gives the arguments and the clock, rate, width and type indexes expected from them.
TEST(RecordOptionsTest, ValuesMapToTheDialogsItems)
{
    struct Case {
        std::vector<std::string> args;
        int clock, rate, width1, width2, type1, type2;
        bool continuous;
    };
    // Spaces and letter case vary (" 2  M", "5m", "Gray"), and each variant must still parse. In
    // response mode continuous is false, and the rate index stays at its value of 1 from parsing
    // no arguments.
    const std::vector<Case> cases = {
        {{"--clock", "0.2M", "--rate", "1kHz"}, 0, 0, 26, 26, 0, 0, true},
        {{"--clock", " 2  M", "--rate", "10 Hz"}, 2, 2, 26, 26, 0, 0, true},
        {{"--clock", "5m", "--rate", "1  Hz", "--width1", "10", "--width2", "32"}, 3, 3, 10, 32, 0, 0, true},
        {{"--clock", "10M", "--type1", "gray", "--type2", "Gray"}, 4, 1, 26, 26, 1, 1, true},
        {{"--mode", "response", "--interval", "1", "--width1", "13"}, 1, 1, 13, 26, 0, 0, false},
        {{"--mode", "response", "--interval", "2000"}, 1, 1, 26, 26, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        RecordOptions o;
        std::string error;
        // Every case must parse to Run; otherwise the error text is shown.
        ASSERT_EQ(Parse(c.args, o, error), ParseResult::Run) << error;
        EXPECT_EQ(o.clockIndex, c.clock);
        EXPECT_EQ(o.rateIndex, c.rate);
        EXPECT_EQ(o.bitWidth1, c.width1);
        EXPECT_EQ(o.bitWidth2, c.width2);
        EXPECT_EQ(o.dataType1, c.type1);
        EXPECT_EQ(o.dataType2, c.type2);
        EXPECT_EQ(o.continuous, c.continuous);
    }
}

TEST(RecordOptionsTest, HelpAndVersion)
{
    RecordOptions o;
    std::string error;
    // Help and version come back as results of their own rather than Run.
    EXPECT_EQ(Parse({"--help"}, o, error), ParseResult::Help);
    EXPECT_EQ(Parse({"--version"}, o, error), ParseResult::Version);
    // The usage text must mention --timestamps.
    EXPECT_NE(RecordUsage().find("--timestamps"), std::string::npos);
}

TEST(RecordOutputTest, DefaultNameCarriesTheLocalTime)
{
    // Time 0 in the local zone can fall in 1969 or 1970, so only the length, the "19" prefix and
    // the extension are checked.
    const std::string dat = DefaultOutputName(0, OutputFormat::Dat);
    const std::string csv = DefaultOutputName(0, OutputFormat::Csv);
    EXPECT_EQ(dat.size(), std::string("Telvar-Record-19700101-000000.dat").size());
    EXPECT_EQ(dat.rfind("Telvar-Record-19", 0), 0u);
    EXPECT_EQ(dat.substr(dat.size() - 4), ".dat");
    EXPECT_EQ(csv.substr(csv.size() - 4), ".csv");
}

TEST(RecordOutputTest, UtcTimesHaveMicroseconds)
{
    using namespace std::chrono;
    // 1796913000123456 microseconds after the epoch, which must print with all six digits of its
    // microseconds.
    const system_clock::time_point t{microseconds(1796913000123456LL)};
    EXPECT_EQ(IsoUtc(t), "2026-12-10T14:30:00.123456Z");
    // One more microsecond changes the last digit, so the time is not rounded away.
    EXPECT_EQ(IsoUtc(t + microseconds(1)), "2026-12-10T14:30:00.123457Z");
    // A default time_point is the epoch.
    EXPECT_EQ(IsoUtc(system_clock::time_point{}), "1970-01-01T00:00:00.000000Z");
}

TEST(RecordOutputTest, TimestampRowsAndEvents)
{
    using namespace std::chrono;
    char tmpl[] = "/tmp/telvar-ts-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/run.ts";
    const system_clock::time_point utc{microseconds(1796913000123456LL)};
    // A monotonic time of 86400.25 s, which must be written as seconds with six decimals.
    const steady_clock::time_point mono{microseconds(86400250000LL)};
    {
        // Scoped so the file object is destroyed before the file is read back.
        TimestampFile ts;
        ASSERT_TRUE(ts.Create(path, false));
        ts.Line(2, utc, mono);
        // A lines-lost row leaves the line field empty and carries the count in the event column.
        ts.LinesLost(1234, utc + milliseconds(1), mono + milliseconds(1));
        ts.Line(3, utc + milliseconds(2), mono + milliseconds(2));
        ts.Event("device-lost", utc + seconds(1), mono + seconds(1));
        EXPECT_TRUE(ts.Finish());
        EXPECT_EQ(ts.LinesLost(), 0u);
    }
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each row is the line number (or empty), the UTC time, the monotonic seconds and the event
    // (or empty), in the order the calls were made.
    EXPECT_EQ(text, "line,time_utc,monotonic_s,event\n"
                    "2,2026-12-10T14:30:00.123456Z,86400.250000,\n"
                    ",2026-12-10T14:30:00.124456Z,86400.251000,lines-lost 1234\n"
                    "3,2026-12-10T14:30:00.125456Z,86400.252000,\n"
                    ",2026-12-10T14:30:01.123456Z,86401.250000,device-lost\n");
    std::filesystem::remove_all(tmpl);
}

// A path that is there but is no regular file: told without opening it.
TEST(RecordOutputTest, NonRegularFilesAreToldApart)
{
    char tmpl[] = "/tmp/telvar-kind-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // A FIFO, a plain file and a symbolic link to it, made side by side.
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    std::ofstream(dir + "/file") << "x";
    ::symlink("file", (dir + "/link").c_str());
    EXPECT_TRUE(IsNonRegularFile(dir + "/fifo"));
    EXPECT_TRUE(IsNonRegularFile(dir));
    // A character device counts as non-regular.
    EXPECT_TRUE(IsNonRegularFile("/dev/null"));
    EXPECT_FALSE(IsNonRegularFile(dir + "/file"));
    EXPECT_FALSE(IsNonRegularFile(dir + "/link"));
    // A path that does not exist is not reported as non-regular.
    EXPECT_FALSE(IsNonRegularFile(dir + "/absent"));
    std::filesystem::remove_all(dir);
}

TEST(StableDeviceTest, ALinkInTheByIdFolderNamesTheDevice)
{
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/telvar-byid-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    fs::create_directories(root / "dev" / "serial" / "by-id");
    // Two plain files named like serial devices.
    std::ofstream(root / "dev" / "ttyUSB0").put('x');
    std::ofstream(root / "dev" / "ttyUSB1").put('x');
    // The relative target is resolved from dev/serial/by-id, so ../../ttyUSB1 leads to
    // dev/ttyUSB1.
    fs::create_symlink("../../ttyUSB1", root / "dev" / "serial" / "by-id" / "usb-FTDI_FT232R_A1-if00-port0");
    const std::string byId = (root / "dev" / "serial" / "by-id").string();

    // A device with a link pointing to it is named by that link.
    EXPECT_EQ(StableDevicePath((root / "dev" / "ttyUSB1").string(), byId),
              byId + "/usb-FTDI_FT232R_A1-if00-port0");
    // A stable name already, no link for it, or no such folder: the path as given.
    EXPECT_EQ(StableDevicePath(byId + "/usb-FTDI_FT232R_A1-if00-port0", byId), byId + "/usb-FTDI_FT232R_A1-if00-port0");
    // ttyUSB0 has no link, so its path comes back unchanged.
    EXPECT_EQ(StableDevicePath((root / "dev" / "ttyUSB0").string(), byId), (root / "dev" / "ttyUSB0").string());
    // The by-id folder does not exist here.
    EXPECT_EQ(StableDevicePath((root / "dev" / "ttyUSB1").string(), (root / "none").string()),
              (root / "dev" / "ttyUSB1").string());
    // Gone: nothing to compare with.
    EXPECT_EQ(StableDevicePath((root / "dev" / "ttyUSB7").string(), byId), (root / "dev" / "ttyUSB7").string());
    fs::remove_all(root);
}

TEST(StartSequenceTest, CommandsInOrder)
{
    // Handed over at once: the port's thread keeps the pause between them
    // on the line (tests/serial and tests/app time the writes themselves).
    for (const bool continuous : {true, false}) {
        SCOPED_TRACE(continuous ? "continuous" : "response");
        std::vector<std::vector<BYTE>> sent;
        // In response mode the expected frames are the first three below; in continuous mode two
        // more follow.
        SendStartSequence(MakeStartCommands(13, 32, 0, 3, continuous),
                          [&](const BYTE* b, int n) { sent.emplace_back(b, b + n); });
        std::vector<std::vector<BYTE>> expected = {{0x7A, 13, 0x7A}, {0x7B, 32, 0x7B}, {0x7F, 0x07, 0x7F}};
        if (continuous) {
            expected.push_back({0x7D, 0x04, 0x7D});
            expected.push_back({0x7E, 0x01, 0x7E});
        }
        // Compares every frame and their order at once.
        EXPECT_EQ(sent, expected);
    }
    // No selection: nothing for that setting.
    std::vector<std::vector<BYTE>> sent;
    // With -1 as the third argument and 7 as the fourth, only three frames are expected.
    SendStartSequence(MakeStartCommands(26, 26, -1, 7, true),
                      [&](const BYTE* b, int n) { sent.emplace_back(b, b + n); });
    EXPECT_EQ(sent, (std::vector<std::vector<BYTE>>{{0x7A, 26, 0x7A}, {0x7B, 26, 0x7B}, {0x7E, 0x01, 0x7E}}));
}
