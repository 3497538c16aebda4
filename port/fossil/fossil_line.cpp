// Speed, data format and flow control: which FOSSIL function sets them,
// and the values it is given.
#include "fossil_layer.h"

enum {
    FLOW_CTS_RTS = 0x02,  // hardware flow both ways, XON/XOFF off
    // An explicit "flow:" sets the high nibble, as the interface asks,
    // since one family of FOSSIL drivers reads the value as a mask.
    FLOW_CHOSEN = 0xF0,
    FLOW_XON_XOFF = 0x09  // XOFF obeyed on output, sent for input
};

// "format 8M1 not supported": made when the format cannot be set, and
// pointed at by last_error_text.
static char refused_line_text[40];

// The rates that function 00h encodes in AL's top three bits.
static const uint32_t set_line_rates[8] = {19200, 38400, 300,  600,
                                           1200,  2400,  4800, 9600};

// The rates of function 1Eh, CL = the position.
static const uint32_t extended_line_rates[9] = {110,  150,  300,  600, 1200,
                                                2400, 4800, 9600, 19200};

// The position of `rate` in `rates`, -1 where it is not there.
static int rate_code(const uint32_t *rates, int count, uint32_t rate) {
    for (int i = 0; i < count; i++) {
        if (rates[i] == rate) return i;
    }
    return -1;
}

static void append_text(char *out, size_t *at, const char *text) {
    while (*text) out[(*at)++] = *text++;
}

// "format 8M1 not supported": the speed can be set, the format not.
static int refuse_format(const LineSettings *format) {
    char name[4];
    line_format_name(format, name);
    size_t at = 0;
    append_text(refused_line_text, &at, "format ");
    append_text(refused_line_text, &at, name);
    append_text(refused_line_text, &at, " not supported");
    refused_line_text[at] = 0;
    last_error_text = refused_line_text;
    return 0;
}

// Function 00h: AL = rate, parity (00 none, 01 odd, 11 even), stop bits
// (0: one, 1: two) and data bits less 5, from the top bit down.
static int set_line(PortHandle port, int code, const LineSettings *format) {
    uint8_t parity = format->parity == 'O' ? 1 : format->parity == 'E' ? 3 : 0;
    uint8_t al = (uint8_t)(code << 5 | parity << 3 |
                           (format->stop_bits == 2) << 2 |
                           (format->data_bits - 5));
    call_fossil(port, FOSSIL_SET_LINE, al);
    return 1;
}

// Function 1Eh: BH parity (0 none, 1 odd, 2 even, 3 mark, 4 space), BL
// stop bits less 1, CH data bits less 5, CL rate; AL 0, no break.
static int set_extended_line(PortHandle port, int code,
                             const LineSettings *format) {
    static const char parities[] = "NOEMS";
    uint8_t parity = 0;
    while (parities[parity] != format->parity) parity++;
    DosRegisters r = fossil_registers(port, FOSSIL_EXTENDED_LINE, 0);
    r.bx = (uint16_t)(parity << 8 | (format->stop_bits - 1));
    r.cx = (uint16_t)((format->data_bits - 5) << 8 | code);
    fossil_interrupt(&r);
    return 1;
}

const LineSettings eight_n_one = {8, 'N', 1, FLOW_DEFAULT};

// With 00h where it encodes speed and format, else with 1Eh where the
// FOSSIL driver has it.  A speed that neither can set is the FOSSIL
// driver's to keep (57600 and 115200 are the usual speeds of a driver
// locked at its own); a format cannot come without it, since both
// functions set the two together.
int set_speed_and_format(PortHandle port, uint32_t rate,
                         const LineSettings *line, uint8_t highest) {
    const LineSettings *format = line->data_bits != 0 ? line : &eight_n_one;
    int plain_parity = format->parity == 'N' || format->parity == 'E' ||
                       format->parity == 'O';
    int code = rate_code(set_line_rates, 8, rate);
    if (code >= 0 && plain_parity) return set_line(port, code, format);
    int extended = highest >= FOSSIL_EXTENDED_LINE
                       ? rate_code(extended_line_rates, 9, rate)
                       : -1;
    if (extended >= 0) return set_extended_line(port, extended, format);
    if (code >= 0) return refuse_format(format);
    if (line->data_bits != 0) {
        last_error_text = reason_format_needs_settable_speed;
        return 0;
    }
    port->speed_left_to_driver = rate;
    return 1;
}

// Without "flow:" the value the program has always given.
uint8_t flow_value(FlowControl flow) {
    switch (flow) {
    case FLOW_NONE: return FLOW_CHOSEN;
    case FLOW_RTSCTS: return FLOW_CHOSEN | FLOW_CTS_RTS;
    case FLOW_XONXOFF: return FLOW_CHOSEN | FLOW_XON_XOFF;
    default: return FLOW_CTS_RTS;
    }
}
