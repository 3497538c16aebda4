// The telnet protocol of a serial port's client: the reader of what the
// server sends, the escaping of what goes to it, and the COM-PORT
// requests.  An option is answered only when its state changes, so that
// two sides that both ask never loop (RFC 854's rule).
#include "telnet_protocol.h"

#include <string.h>

// An option's slot in the reader (OptionSlot); -1 for every option this
// client does not know (refused).
static int option_slot(int option) {
    switch (option) {
    case OPTION_BINARY: return SLOT_BINARY;
    case OPTION_SUPPRESS_GO_AHEAD: return SLOT_SUPPRESS_GO_AHEAD;
    case OPTION_COM_PORT: return SLOT_COM_PORT;
    }
    return -1;
}

void telnet_reader_start(TelnetReader *reader) {
    memset(reader, 0, sizeof *reader);
    reader->modem_state = -1;
}

static void put_negotiation(unsigned char *bytes, int verb, int option) {
    bytes[0] = TELNET_IAC;
    bytes[1] = (unsigned char)verb;
    bytes[2] = (unsigned char)option;
}

static void queue_answer(TelnetReader *reader, int verb, int option) {
    if (reader->answer_length + 3 > TELNET_ANSWER_MAX) return;
    put_negotiation(reader->answer + reader->answer_length, verb, option);
    reader->answer_length += 3;
}

void telnet_ask_options(TelnetReader *reader, TelnetRequest *request) {
    static const int asked[][2] = {{TELNET_WILL, OPTION_BINARY},
                                   {TELNET_DO, OPTION_BINARY},
                                   {TELNET_WILL, OPTION_SUPPRESS_GO_AHEAD},
                                   {TELNET_DO, OPTION_SUPPRESS_GO_AHEAD},
                                   {TELNET_WILL, OPTION_COM_PORT}};
    memset(request, 0, sizeof *request);
    for (const int *ask : asked) {
        put_negotiation(request->bytes + request->length, ask[0], ask[1]);
        request->length += 3;
        int slot = option_slot(ask[1]);
        if (ask[0] == TELNET_WILL) reader->local[slot] = OPTION_ASKED;
        else reader->remote[slot] = OPTION_ASKED;
    }
}

static int answered(OptionState state) { return state != OPTION_ASKED; }

int telnet_options_settled(const TelnetReader *reader) {
    return answered(reader->local[SLOT_BINARY]) &&
           answered(reader->remote[SLOT_BINARY]) &&
           answered(reader->local[SLOT_COM_PORT]);
}

int telnet_com_port_accepted(const TelnetReader *reader) {
    return reader->local[SLOT_COM_PORT] == OPTION_ON;
}

int telnet_sends_binary(const TelnetReader *reader) {
    return reader->local[SLOT_BINARY] == OPTION_ON;
}

int telnet_receives_binary(const TelnetReader *reader) {
    return reader->remote[SLOT_BINARY] == OPTION_ON;
}

// The server asks (DO, WILL) or refuses (DONT, WONT) an option of one
// side; `yes` and `no` are what this side says back.
static void take_request(TelnetReader *reader, OptionState *state,
                         int enable, int option, int yes, int no) {
    OptionState was = *state;
    if (enable) {
        *state = OPTION_ON;
        if (was != OPTION_ASKED && was != OPTION_ON)
            queue_answer(reader, yes, option);
    } else {
        *state = OPTION_REFUSED;
        if (was == OPTION_ON) queue_answer(reader, no, option);
    }
}

static void take_negotiation(TelnetReader *reader, int verb, int option) {
    int slot = option_slot(option);
    int local = verb == TELNET_DO || verb == TELNET_DONT;
    int enable = verb == TELNET_DO || verb == TELNET_WILL;
    if (slot < 0) {
        // An option we do not know is refused; its refusal needs no word.
        if (enable) queue_answer(reader, local ? TELNET_WONT : TELNET_DONT, option);
        return;
    }
    if (local)
        take_request(reader, &reader->local[slot], enable, option, TELNET_WILL,
                     TELNET_WONT);
    else
        take_request(reader, &reader->remote[slot], enable, option, TELNET_DO,
                     TELNET_DONT);
}

static int control_group(int value) {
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

static void note_reply(const TelnetReader *reader, ComPortReply *reply,
                       const unsigned char *value, size_t length) {
    memcpy(reply->value, value, length);
    reply->length = length;
    reply->count++;
    reply->data_seen = reader->data_seen;
}

static void take_subnegotiation(TelnetReader *reader) {
    if (reader->sub_length < 2 || reader->sub[0] != OPTION_COM_PORT) return;
    int command = reader->sub[1] - COM_PORT_REPLY;
    if (command <= 0 || command >= COM_COMMANDS) return;
    const unsigned char *value = reader->sub + 2;
    size_t length = reader->sub_length - 2;
    if (length > TELNET_VALUE_MAX) length = TELNET_VALUE_MAX;
    note_reply(reader, &reader->replies[command], value, length);
    if (command == COM_SET_CONTROL && length > 0)
        note_reply(reader, &reader->control_replies[control_group(value[0])],
                   value, length);
    if (command == COM_NOTIFY_MODEMSTATE && length > 0)
        reader->modem_state = value[0];
}

// A subnegotiation longer than any reply is kept to its first bytes.
static void keep_sub_byte(TelnetReader *reader, unsigned char byte) {
    if (reader->sub_length < TELNET_SUB_MAX)
        reader->sub[reader->sub_length++] = byte;
}

// A data byte, unless it is the NUL that a server out of binary mode
// sends after a CR.
static size_t keep_data(TelnetReader *reader, unsigned char byte,
                        unsigned char *data) {
    int stuffed = byte == 0 && reader->after_cr && !telnet_receives_binary(reader);
    reader->after_cr = byte == '\r';
    if (stuffed) return 0;
    *data = byte;
    reader->data_seen++;
    return 1;
}

static size_t take_byte(TelnetReader *reader, unsigned char byte,
                        unsigned char *data) {
    switch (reader->state) {
    case READ_DATA:
        if (byte == TELNET_IAC) {
            reader->state = READ_COMMAND;
            return 0;
        }
        return keep_data(reader, byte, data);
    case READ_COMMAND:
        reader->state = READ_DATA;
        if (byte == TELNET_IAC) return keep_data(reader, byte, data);
        if (byte >= TELNET_WILL) {
            reader->verb = byte;
            reader->state = READ_OPTION;
        } else if (byte == TELNET_SB) {
            reader->sub_length = 0;
            reader->state = READ_SUB;
        }
        return 0;  // NOP, GA and the like mean nothing to a serial line
    case READ_OPTION:
        take_negotiation(reader, reader->verb, byte);
        reader->state = READ_DATA;
        return 0;
    case READ_SUB:
        if (byte == TELNET_IAC) reader->state = READ_SUB_IAC;
        else keep_sub_byte(reader, byte);
        return 0;
    default:  // READ_SUB_IAC
        if (byte == TELNET_IAC) {
            keep_sub_byte(reader, byte);
            reader->state = READ_SUB;
            return 0;
        }
        if (byte == TELNET_SE) take_subnegotiation(reader);
        reader->state = READ_DATA;
        return 0;
    }
}

size_t telnet_take(TelnetReader *reader, const unsigned char *bytes,
                   size_t count, unsigned char *data) {
    size_t kept = 0;
    for (size_t i = 0; i < count; i++)
        kept += take_byte(reader, bytes[i], data + kept);
    return kept;
}

size_t telnet_escape(const unsigned char *text, size_t count, int binary,
                     unsigned char *out) {
    size_t length = 0;
    for (size_t i = 0; i < count; i++) {
        out[length++] = text[i];
        if (text[i] == TELNET_IAC) out[length++] = TELNET_IAC;
        else if (text[i] == '\r' && !binary) out[length++] = 0;
    }
    return length;
}

// IAC SB COM-PORT-OPTION command value IAC SE, with an IAC in the value
// doubled.
static void com_port_request(TelnetRequest *request, int command,
                             const unsigned char *value, size_t length) {
    static const unsigned char start[] = {TELNET_IAC, TELNET_SB, OPTION_COM_PORT};
    memset(request, 0, sizeof *request);
    memcpy(request->bytes, start, sizeof start);
    request->length = sizeof start;
    request->bytes[request->length++] = (unsigned char)command;
    request->length += telnet_escape(value, length, 1,
                                     request->bytes + request->length);
    request->bytes[request->length++] = TELNET_IAC;
    request->bytes[request->length++] = TELNET_SE;
    request->command = command;
    memcpy(request->value, value, length);
    request->value_length = length;
}

static void com_port_byte(TelnetRequest *request, int command, int value) {
    unsigned char byte = (unsigned char)value;
    com_port_request(request, command, &byte, 1);
}

void request_baud_rate(TelnetRequest *request, uint32_t rate) {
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

const ComPortReply *reply_to(const TelnetReader *reader,
                             const TelnetRequest *request) {
    if (request->command == COM_SET_CONTROL && request->value_length > 0)
        return &reader->control_replies[control_group(request->value[0])];
    return &reader->replies[request->command];
}

int reply_agrees(const TelnetRequest *request, const ComPortReply *reply) {
    if (asks_speed(request)) return 1;
    return reply->length == request->value_length &&
           memcmp(reply->value, request->value, reply->length) == 0;
}

uint32_t reply_rate(const ComPortReply *reply) {
    uint32_t rate = 0;
    for (size_t i = 0; i < reply->length; i++) rate = rate << 8 | reply->value[i];
    return rate;
}
