// The COM-PORT-OPTION requests and what the replies to them say.
#include "com_port_option.h"

#include <string.h>

// Builds each COM-PORT request as a complete telnet subnegotiation and judges the server's replies
// against it. The request functions turn a setting into its protocol value and pass it, directly
// or through com_port_byte, to com_port_request, which fills both the bytes to send and a plain
// copy of what was asked. reply_agrees later compares that copy with a reply, while reply_rate
// reads the speed out of one. control_group sorts SET-CONTROL values by the part of the line they
// concern, and a value outside the four tested ranges counts as outbound flow. Nothing here sends
// or waits, and no state is kept between calls.
int control_group(int value) {
    if (value >= CONTROL_BREAK_ON - 1 && value <= CONTROL_BREAK_OFF)
        return CONTROL_BREAK;
    if (value >= CONTROL_DTR_STATE && value <= CONTROL_DTR_OFF)
        return CONTROL_DTR;
    if (value >= CONTROL_RTS_ON - 1 && value <= CONTROL_RTS_OFF)
        return CONTROL_RTS;
    if (value >= CONTROL_INBOUND_NONE - 1 && value <= CONTROL_INBOUND_HARDWARE)
        return CONTROL_INBOUND;
    return CONTROL_OUTBOUND;
}

// IAC SB COM-PORT-OPTION command value IAC SE, with an IAC in the value
// doubled.
static void com_port_request(TelnetRequest *request, int command,
                             const unsigned char *value, size_t length) {
    static const unsigned char start[] = {TELNET_IAC, TELNET_SB, OPTION_COM_PORT};
    // Clears what an earlier request left in the record, so a caller may reuse it.
    memset(request, 0, sizeof *request);
    memcpy(request->bytes, start, sizeof start);
    request->length = sizeof start;
    request->bytes[request->length++] = (unsigned char)command;
    // Escaping can double the length: a rate of 255 is 00 00 00 FF, sent as five bytes. Even four
    // doubled bytes make only 14 in all, within TELNET_REQUEST_MAX.
    request->length += telnet_escape(value, length, 1,
                                     request->bytes + request->length);
    request->bytes[request->length++] = TELNET_IAC;
    request->bytes[request->length++] = TELNET_SE;
    request->command = command;
    // Kept unescaped for reply_agrees; `length` must not exceed TELNET_VALUE_MAX.
    memcpy(request->value, value, length);
    request->value_length = length;
}

static void com_port_byte(TelnetRequest *request, int command, int value) {
    unsigned char byte = (unsigned char)value;
    com_port_request(request, command, &byte, 1);
}

void request_baud_rate(TelnetRequest *request, uint32_t rate) {
    // High byte first: 115200 goes as 00 01 C2 00.
    const unsigned char value[4] = {
        (unsigned char)(rate >> 24), (unsigned char)(rate >> 16),
        (unsigned char)(rate >> 8), (unsigned char)rate};
    com_port_request(request, COM_SET_BAUDRATE, value, sizeof value);
}

int request_data_size(TelnetRequest *request, int bits) {
    if (bits < 5 || bits > 8) return 0;
    com_port_byte(request, COM_SET_DATASIZE, bits);
    return 1;
}

int request_parity(TelnetRequest *request, char parity) {
    static const char names[] = "NOEMS";  // values 1 to 5
    // strchr would also find the string's terminating zero, so without the test a parity of 0
    // would be sent as value 6. 'E', at index 2, gives 3.
    const char *name = parity != 0 ? strchr(names, parity) : 0;
    if (name == 0) return 0;
    com_port_byte(request, COM_SET_PARITY, (int)(name - names) + 1);
    return 1;
}

int request_stop_size(TelnetRequest *request, int bits) {
    if (bits != 1 && bits != 2) return 0;
    com_port_byte(request, COM_SET_STOPSIZE, bits);
    return 1;
}

void request_outbound_flow(TelnetRequest *request, ComPortFlow flow) {
    // Indexed by ComPortFlow, so the order must follow that enum and not the protocol numbers.
    static const int values[] = {CONTROL_FLOW_NONE, CONTROL_FLOW_HARDWARE,
                                 CONTROL_FLOW_XONXOFF};
    com_port_byte(request, COM_SET_CONTROL, values[flow]);
}

void request_inbound_flow(TelnetRequest *request, ComPortFlow flow) {
    static const int values[] = {CONTROL_INBOUND_NONE, CONTROL_INBOUND_HARDWARE,
                                 CONTROL_INBOUND_XONXOFF};
    com_port_byte(request, COM_SET_CONTROL, values[flow]);
}

void request_dtr(TelnetRequest *request, int on) {
    com_port_byte(request, COM_SET_CONTROL, on ? CONTROL_DTR_ON : CONTROL_DTR_OFF);
}

void request_rts(TelnetRequest *request, int on) {
    com_port_byte(request, COM_SET_CONTROL, on ? CONTROL_RTS_ON : CONTROL_RTS_OFF);
}

void request_break(TelnetRequest *request, int on) {
    com_port_byte(request, COM_SET_CONTROL,
                  on ? CONTROL_BREAK_ON : CONTROL_BREAK_OFF);
}

// The value asked is 7, so a reply of 8 or 9 tells the state but does not pass reply_agrees.
void request_dtr_state(TelnetRequest *request) {
    com_port_byte(request, COM_SET_CONTROL, CONTROL_DTR_STATE);
}

void request_purge(TelnetRequest *request, ComPortPurge which) {
    com_port_byte(request, COM_PURGE_DATA, which);
}

void request_modem_state_mask(TelnetRequest *request, unsigned char mask) {
    com_port_byte(request, COM_SET_MODEMSTATE_MASK, mask);
}

void request_line_state_mask(TelnetRequest *request, unsigned char mask) {
    com_port_byte(request, COM_SET_LINESTATE_MASK, mask);
}

static int asks_speed(const TelnetRequest *request) {
    static const unsigned char none[4] = {0, 0, 0, 0};
    return request->command == COM_SET_BAUDRATE &&
           memcmp(request->value, none, sizeof none) == 0;
}

int reply_agrees(const TelnetRequest *request, const ComPortReply *reply) {
    if (asks_speed(request)) return 1;
    // Lengths are compared first, which keeps memcmp within the bytes both sides hold.
    return reply->length == request->value_length &&
           memcmp(reply->value, request->value, reply->length) == 0;
}

uint32_t reply_rate(const ComPortReply *reply) {
    uint32_t rate = 0;
    // The bytes 00 00 25 80 give 37 * 256 + 128 = 9600; an empty reply gives 0.
    for (size_t i = 0; i < reply->length; i++) rate = rate << 8 | reply->value[i];
    return rate;
}
