// Rate, data format and flow control on the termios record:
//
//   set_line: the line raw, as "baud:", "format:" and "flow:" ask, with
//     each setting read back, since a kernel driver may refuse one or
//     quietly set another
//   the rates that termios names; any other goes by number (line_state.h)
#include <errno.h>
#include <termios.h>

#include "posix_layer.h"

// Mark and space parity, where the system has them.
#ifdef CMSPAR
static const tcflag_t stick_parity = CMSPAR;
#else
static const tcflag_t stick_parity = 0;
#endif

struct SpeedName {
    uint32_t rate;
    speed_t code;
};

static const SpeedName speed_names[] = {
    {50, B50},           {75, B75},           {110, B110},
    {134, B134},         {150, B150},         {200, B200},
    {300, B300},         {600, B600},         {1200, B1200},
    {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
#endif
};

// The rate that a termios speed code names; 0 for none.  Linux reads its
// rates as numbers, where its kernel has its own record.
uint32_t rate_named(speed_t code) {
    for (const SpeedName &name : speed_names) {
        if (name.code == code) return name.rate;
    }
    return 0;
}

static int find_speed(uint32_t rate, speed_t *code) {
    for (const SpeedName &name : speed_names) {
        if (name.rate == rate) {
            *code = name.code;
            return 1;
        }
    }
    return 0;
}

// A rate that termios has no name for, after the rest of the line is set.
static int set_other_rate(int fd, uint32_t rate) {
    int set = set_rate_as_number(fd, rate);
    if (set > 0) return 1;
    return refuse_rate(rate, set < 0 ? errno : EINVAL);
}

// A kernel driver that cannot run a named rate keeps the old one and still
// reports success (the 8250 on a 1.8432 MHz clock does so for 230400 and
// above): only the speed read back says whether the line took it.
static int named_rate_taken(int fd, uint32_t rate, speed_t code) {
    struct termios line;
    if (tcgetattr(fd, &line) != 0) return 0;  // 0 on success
    if (cfgetospeed(&line) == code) return 1;
    return refuse_rate(rate, EINVAL);
}

static const tcflag_t format_bits =
    CSIZE | PARENB | PARODD | CSTOPB | stick_parity;

// Data bits, parity and stop bits as "format:" gives them.  A parity is
// generated and checked (INPCK); a byte that fails the check is read as
// a zero byte, since neither IGNPAR nor PARMRK is set.
static void set_format(struct termios *line, const LineSettings *choice) {
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    line->c_cflag &= ~format_bits;
    line->c_cflag |= sizes[choice->data_bits - 5];
    if (choice->stop_bits == 2) line->c_cflag |= CSTOPB;
    switch (choice->parity) {
    case 'E': line->c_cflag |= PARENB; break;
    case 'O': line->c_cflag |= PARENB | PARODD; break;
    case 'M': line->c_cflag |= PARENB | PARODD | stick_parity; break;
    case 'S': line->c_cflag |= PARENB | stick_parity; break;
    }
    line->c_iflag &= ~(tcflag_t)(IGNPAR | PARMRK | INPCK);
    if (choice->parity != 'N') line->c_iflag |= INPCK;
}

// Without "flow:" none: most lines today have three wires, and a CTS
// that never rises would hold every send.
static void set_flow(struct termios *line, FlowControl flow) {
    if (flow == FLOW_RTSCTS) line->c_cflag |= CRTSCTS;
    if (flow != FLOW_XONXOFF) return;
    line->c_iflag |= IXON | IXOFF;
    line->c_cc[VSTART] = 0x11;
    line->c_cc[VSTOP] = 0x13;
}

// Raw 8N1 (or the format asked for) with the flow control asked for.
// XON/XOFF goes off unless asked for: a Linux tty comes with IXON set,
// and a device's 0x13 must not stop our output.  CLOCAL, so that a
// device without a carrier line is no hang-up.
static void make_raw(struct termios *line, const LineSettings *choice) {
    cfmakeraw(line);
    line->c_iflag &= ~(tcflag_t)(IXON | IXOFF | IXANY);
    line->c_cflag &= ~(tcflag_t)(CSIZE | PARENB | CSTOPB | CRTSCTS);
    line->c_cflag |= CS8 | CREAD | CLOCAL;
    if (choice->data_bits != 0) set_format(line, choice);
    set_flow(line, choice->flow);
    // Reads never block (O_NONBLOCK); VMIN 1 makes an empty tty say EAGAIN
    // rather than 0, which is kept for a hang-up.
    line->c_cc[VMIN] = 1;
    line->c_cc[VTIME] = 0;
}

// A kernel driver may refuse a format or quietly set another (a UART without
// 5-bit frames, an adapter without mark parity): only the settings read
// back say whether the line took it.
static int format_taken(int fd, const struct termios *wanted,
                        const LineSettings *choice) {
    int stick = choice->parity == 'M' || choice->parity == 'S';
    if (stick && stick_parity == 0) return refuse_format(choice, EINVAL);
    struct termios got;
    if (tcgetattr(fd, &got) != 0) return 0;  // 0 on success
    if ((got.c_cflag & format_bits) == (wanted->c_cflag & format_bits))
        return 1;
    return refuse_format(choice, EINVAL);
}

static const LineSettings default_line = {0, 'N', 1, FLOW_DEFAULT};

int set_line(int fd, uint32_t baud, const LineSettings *choice) {
    if (choice == 0) choice = &default_line;
    struct termios line;
    if (tcgetattr(fd, &line) != 0) return 0;  // 0 on success
    make_raw(&line, choice);
    speed_t code;
    int named = baud != 0 && find_speed(baud, &code);
    if (named) {
        cfsetispeed(&line, code);
        cfsetospeed(&line, code);
    }
    int format_given = choice->data_bits != 0;
    if (tcsetattr(fd, TCSANOW, &line) != 0) {  // 0 on success
        if (format_given && errno == EINVAL) refuse_format(choice, EINVAL);
        return 0;
    }
    if (format_given && !format_taken(fd, &line, choice)) return 0;
    if (named) return named_rate_taken(fd, baud, code);
    if (baud == 0) return 1;
    return set_other_rate(fd, baud);
}
