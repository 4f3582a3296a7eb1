// The far end of 串口1 for the serial benchmarks: a pseudo-terminal whose
// device TELVAR_COM1 names, so that CSerialPort opens it as port 1.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

// Returns the master side (the benchmark writes the box's bytes into it), or
// -1 after saying why.
inline int OpenPtyAsPort1(bool nonBlocking)
{
    int master = -1;
    int slave = -1;
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return -1;
    }
    close(slave);
    if (nonBlocking)
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    setenv("TELVAR_COM1", name, 1);
    return master;
}
