// The data path against the real simulator: in response mode at short poll
// intervals every reply the box sent is recorded, and at 停止 every frame
// that reached the port before the click is in the record.
#include "E2eFixture.h"

#include <chrono>
#include <thread>

namespace {

class DataPath : public E2eFixture {};

class ResponseIntervals : public DataPath, public ::testing::WithParamInterface<int> {};

TEST_P(ResponseIntervals, EveryReplyToAPollIsRecorded)
{
    const int interval = GetParam();
    OpenOnSimulator({"--speed1", "300", "--speed2", "-40"});
    Click(IDC_RESPONSE);
    dlg->SetDlgItemText(IDC_INTERVAL, std::to_string(interval));
    StartAndSettle();
    ASSERT_EQ(Text(IDC_START), "停止");
    PumpFor(1500);

    // No more polls; then every poll that went out is answered before 停止.
    // (A busy machine can hold polls in the pseudo-terminal for a long time
    // and the box answers them late; a reply that comes only after 停止 is
    // rightly not recorded, so it must not be counted here.)
    auto pollsWritten = [&] {
        std::size_t n = 0;
        for (const auto& w : writes.Snapshot())
            n += w.bytes == Bytes{0x7E, 0x02, 0x7E};
        return n;
    };
    dlg->KillTimer(POLL_TIMER_ID);
    ASSERT_TRUE(PumpUntil([&] { return ReadSentWords(SentLog()).size() >= pollsWritten(); }, 20000));
    const std::size_t answered = ReadSentWords(SentLog()).size();
    presenter.answers = {IDNO};
    Click(IDC_START);
    ASSERT_EQ(Text(IDC_START), "开始");
    // A poll still queued at the kill went out after it; its reply comes
    // after 停止 and is not recorded.
    ASSERT_TRUE(PumpUntil([&] { return ReadSentWords(SentLog()).size() >= pollsWritten(); }, 20000));

    const auto sent = ReadSentWords(SentLog());
    const RecordCheck record = Record();
    ASSERT_TRUE(record.ok) << record.why;
    std::printf("every %d ms: %zu polls, %zu replies before 停止, %zu recorded\n", interval, pollsWritten(), answered,
                record.lines.size());
    ASSERT_GT(answered, 20u);
    std::string why;
    EXPECT_TRUE(InSentOrder(record.lines, sent, why)) << why;
    // Every reply that reached the port before 停止 is recorded but those
    // before the collector came into step.
    const int first = FirstFrameTaken(record.lines, sent, why);
    ASSERT_GE(first, 0) << why;
    EXPECT_GE(record.lines.size() + static_cast<std::size_t>(first), answered);
}

INSTANTIATE_TEST_SUITE_P(Poll, ResponseIntervals, ::testing::Values(1, 2, 5),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "ms"; });

TEST_F(DataPath, EveryFrameBeforeTheStopIsRecorded)
{
    constexpr std::size_t FRAMES = 150;
    OpenOnSimulator({"--rate", "1000", "--frames", std::to_string(FRAMES), "--speed1", "500", "--speed2", "-90"});
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const std::size_t before = ReadSentWords(SentLog()).size();
        StartAndSettle();
        ASSERT_EQ(Text(IDC_START), "停止");
        ASSERT_TRUE(PumpUntil([&] { return ReadSentWords(SentLog()).size() >= before + FRAMES; }, 10000));
        // The last frame is on the line; the operator clicks without the
        // tool having had a moment to take it in.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        presenter.answers = {IDNO};
        Click(IDC_START);
        ASSERT_EQ(Text(IDC_START), "开始");

        auto sent = ReadSentWords(SentLog());
        ASSERT_EQ(sent.size(), before + FRAMES);
        sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
        const RecordCheck record = Record();
        ASSERT_TRUE(record.ok) << record.why;
        ASSERT_FALSE(record.lines.empty());
        std::string why;
        EXPECT_TRUE(EveryFrameFromStep(record.lines, sent, why)) << why;
        EXPECT_EQ(record.lines.back()[1], std::to_string(sent.back().first & MASK26));
        EXPECT_EQ(record.lines.back()[4], std::to_string(sent.back().second & MASK26));
        PumpFor(20);
    }
}

// Leaving the tool while recording: by the exit button, or by closing the
// window (the dialog goes without a stop).
TEST_F(DataPath, EveryFrameBeforeLeavingIsRecorded)
{
    constexpr std::size_t FRAMES = 150;
    // A few times each: the tail a run may lose is often, not always, there.
    for (int round = 0; round < 6; ++round) {
        const bool byExitButton = round % 2 == 0;
        SCOPED_TRACE(byExitButton ? "exit button" : "window closed");
        if (!dlg) {
            dlg = std::make_unique<CTelvarDlg>();
            ASSERT_TRUE(dlg->Create());
        }
        sim.reset();
        ::unlink(SentLog().c_str());
        writes.Clear();
        OpenOnSimulator({"--rate", "1000", "--frames", std::to_string(FRAMES), "--speed1", "500", "--speed2", "-90"});
        StartAndSettle();
        ASSERT_EQ(Text(IDC_START), "停止");
        ASSERT_TRUE(PumpUntil([&] { return ReadSentWords(SentLog()).size() >= FRAMES; }, 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        if (byExitButton)
            Click(IDC_EXIT);
        dlg.reset();

        const auto sent = ReadSentWords(SentLog());
        ASSERT_EQ(sent.size(), FRAMES);
        const RecordCheck record = Record();
        ASSERT_TRUE(record.ok) << record.why;
        ASSERT_FALSE(record.lines.empty());
        std::string why;
        EXPECT_TRUE(EveryFrameFromStep(record.lines, sent, why)) << why;
        EXPECT_EQ(record.lines.back()[1], std::to_string(sent.back().first & MASK26));
        EXPECT_EQ(record.lines.back()[4], std::to_string(sent.back().second & MASK26));
    }
}

} // namespace
