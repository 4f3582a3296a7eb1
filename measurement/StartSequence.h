// The commands that start acquisition, in their order. The dialog and the
// headless recorder both send exactly this. The pause the box needs between
// two commands is kept by the serial port's thread (CSerialPort::kCommandGap),
// timed from when the previous command has left, so the caller does not wait.
#pragma once

#include <functional>

#include "measurement/Protocol.h"

struct StartCommands {
    protocol::Command width1{};
    protocol::Command width2{};
    // Three bytes each; null sends nothing for that setting (no selection),
    // so the box keeps what it had.
    const BYTE* clock = nullptr;
    const BYTE* frequency = nullptr;
    const BYTE* start = protocol::START_CMD.data();
    // Continuous mode: frequency and start follow; response mode: they do not.
    bool continuous = true;
};

// The clock and frequency commands of the tables in Protocol.h; an index
// outside a table sends nothing for it.
StartCommands MakeStartCommands(int bitWidth1, int bitWidth2, int clockIndex, int freqIndex, bool continuous);

// Hands each command to send (bytes, length) in order, at once: width 1,
// width 2, clock, and in continuous mode frequency, start.
void SendStartSequence(const StartCommands& commands, const std::function<void(const BYTE*, int)>& send);
