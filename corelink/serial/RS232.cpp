/*
 * Translates the plain numbers of a Settings value into a termios record in memory. ConfigureLine
 * puts the record into raw mode first and then lays speed, framing and flow control over it; run
 * later, the raw step would reset the character size and parity again. Nothing reaches the line
 * here: SerialPort::ProcessConnect reads the record beforehand and applies it afterwards.
 */
#include "serial/RS232.h"

namespace CorelinkCommInterface {
namespace RS232 {

speed_t SpeedFor(int baudRate) {
    switch (baudRate) {
        case 110:
            return B110;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        default:
            return B115200;
    }
}

void ConfigureLine(termios& t, const Settings& settings, cc_t disabled) {
    cfmakeraw(&t);
    // CLOCAL makes the terminal ignore the modem control lines, and CREAD enables the receiver.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG);
    t.c_iflag &= ~(IGNPAR | PARMRK | INPCK | ISTRIP | ICRNL | IXANY);
    t.c_oflag &= ~OPOST;
    t.c_cc[VMIN] = 0;  // VTIME stays as raw mode leaves it

    t.c_cc[VINTR] = disabled;
    t.c_cc[VQUIT] = disabled;
    t.c_cc[VSUSP] = disabled;
    t.c_cc[VSTART] = disabled;
    t.c_cc[VSTOP] = disabled;

    const speed_t speed = SpeedFor(settings.baudRate);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);

    switch (settings.parity) {
        case 2:
            t.c_cflag |= PARENB;
            // Raw mode does not touch PARODD, so a line last used with odd parity would stay odd
            // without this.
            t.c_cflag &= ~PARODD;
            break;
        case 1:
            t.c_cflag |= PARENB | PARODD;
            break;
        default:
            t.c_cflag &= ~PARENB;
            break;
    }

    if (settings.dataBits == 7) {
        // Raw mode has left CS8 in the size field, whose bits include those of CS7; without the
        // clearing the OR would still give eight bits.
        t.c_cflag &= ~CSIZE;
        t.c_cflag |= CS7;
    } else {
        t.c_cflag |= CS8;
    }

    if (settings.stopBits == 2)
        t.c_cflag |= CSTOPB;
    else
        t.c_cflag &= ~CSTOPB;

    switch (settings.flowControl) {
        case 2:
            t.c_cflag |= CRTSCTS;
            t.c_iflag &= ~(IXON | IXOFF | IXANY);
            break;
        case 1:
            t.c_cflag &= ~CRTSCTS;
            t.c_iflag |= IXON | IXOFF | IXANY;
            break;
        case 0:
            t.c_cflag &= ~CRTSCTS;
            t.c_iflag &= ~(IXON | IXOFF | IXANY);
            break;
        default:
            break;  // the flow bits stay as they were
    }
}

}  // namespace RS232
}  // namespace CorelinkCommInterface
