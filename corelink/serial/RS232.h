// Line settings of a serial port and how they map onto a terminal's termios record.
#pragma once

#include <termios.h>

#include <string>

namespace CorelinkCommInterface {
namespace RS232 {

// Copied by value into each port.
struct Settings {
    std::string portName;   // path of the serial device to open
    int baudRate = 115200;  // see SpeedFor
    int dataBits = 8;       // 7 selects seven data bits; every other value eight
    int parity = 0;         // 1 odd, 2 even; every other value none
    int stopBits = 1;       // 2 selects two stop bits; every other value one
    int flowControl = 0;    // 0 none, 1 XON/XOFF, 2 RTS/CTS; any other value leaves the flow bits alone
};

// The termios speed for a baud rate: 110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400 and
// 57600 map to themselves; every other value, 115200 included, to 115200.
speed_t SpeedFor(int baudRate);

// Turns a record read from the line into raw mode with the given settings: no canonical input,
// echo, signals or output processing; VMIN 0, so a non-blocking read with nothing waiting returns
// 0; VINTR, VQUIT, VSUSP, VSTART and VSTOP set to `disabled`; then speed (both directions),
// parity, data bits, stop bits and flow control.
void ConfigureLine(termios& attributes, const Settings& settings, cc_t disabled);

}  // namespace RS232
}  // namespace CorelinkCommInterface
