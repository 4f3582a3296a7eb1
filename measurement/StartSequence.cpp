/*
 * Builds the start commands from the bit widths and table indices, and hands them to a sender in
 * the order the box takes them.
 */
#include "measurement/StartSequence.h"

namespace {

constexpr auto CLOCK_TABLE = protocol::ClockCommandTable();
constexpr auto FREQ_TABLE = protocol::FreqCommandTable();

} // namespace

StartCommands MakeStartCommands(int bitWidth1, int bitWidth2, int clockIndex, int freqIndex, bool continuous)
{
    StartCommands c;
    c.width1 = protocol::WidthCommand(1, bitWidth1);
    c.width2 = protocol::WidthCommand(2, bitWidth2);
    // An index outside the table leaves the pointer null, so that setting is skipped.
    if (clockIndex >= 0 && clockIndex < protocol::CLOCK_ITEMS)
        c.clock = &CLOCK_TABLE[static_cast<std::size_t>(clockIndex) * protocol::COMMAND_LENGTH];
    if (freqIndex >= 0 && freqIndex < protocol::FREQ_ITEMS)
        c.frequency = &FREQ_TABLE[static_cast<std::size_t>(freqIndex) * protocol::COMMAND_LENGTH];
    c.continuous = continuous;
    return c;
}

void SendStartSequence(const StartCommands& c, const std::function<void(const BYTE*, int)>& send)
{
    constexpr int n = static_cast<int>(protocol::COMMAND_LENGTH);
    send(c.width1.data(), n);
    send(c.width2.data(), n);
    if (c.clock)
        send(c.clock, n);
    // In response mode neither frequency nor start is sent, so the box gets only the widths and
    // the clock.
    if (c.continuous) {
        if (c.frequency)
            send(c.frequency, n);
        send(c.start, n);
    }
}
