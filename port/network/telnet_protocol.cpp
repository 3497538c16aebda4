// The telnet protocol of a serial port's client: the reader of what the
// server sends, with the replies to the COM-PORT requests it keeps.  An option is answered only when its state changes, so that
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

const ComPortReply *reply_to(const TelnetReader *reader,
                             const TelnetRequest *request) {
    if (request->command == COM_SET_CONTROL && request->value_length > 0)
        return &reader->control_replies[control_group(request->value[0])];
    return &reader->replies[request->command];
}

