// The COM-PORT-OPTION of RFC 2217 as its client speaks it: the requests,
// each built into a TelnetRequest record for the caller to send, and what
// the server's replies to them say.  The telnet reader
// (telnet_protocol.h) keeps the replies as they come.
#ifndef SERCON_COM_PORT_OPTION_H
#define SERCON_COM_PORT_OPTION_H

#include <stddef.h>
#include <stdint.h>

#include "telnet_bytes.h"

// COM-PORT-OPTION commands, as the client sends them; the server answers
// command c as c + COM_PORT_REPLY.
enum ComPortCommand {
    COM_SET_BAUDRATE = 1,
    COM_SET_DATASIZE = 2,
    COM_SET_PARITY = 3,
    COM_SET_STOPSIZE = 4,
    COM_SET_CONTROL = 5,
    COM_NOTIFY_LINESTATE = 6,
    COM_NOTIFY_MODEMSTATE = 7,
    COM_SET_LINESTATE_MASK = 10,
    COM_SET_MODEMSTATE_MASK = 11,
    COM_PURGE_DATA = 12,
    COM_COMMANDS = 13,
    COM_PORT_REPLY = 100
};

// Values of SET-CONTROL.
enum ComPortControl {
    CONTROL_FLOW_NONE = 1,
    CONTROL_FLOW_XONXOFF = 2,
    CONTROL_FLOW_HARDWARE = 3,
    CONTROL_BREAK_ON = 5,
    CONTROL_BREAK_OFF = 6,
    CONTROL_DTR_STATE = 7,  // a question: the server says DTR's state
    CONTROL_DTR_ON = 8,
    CONTROL_DTR_OFF = 9,
    CONTROL_RTS_ON = 11,
    CONTROL_RTS_OFF = 12,
    CONTROL_INBOUND_NONE = 14,
    CONTROL_INBOUND_XONXOFF = 15,
    CONTROL_INBOUND_HARDWARE = 16
};

// Values of PURGE-DATA: the server's buffers to empty.
enum ComPortPurge { PURGE_RECEIVED = 1, PURGE_TRANSMIT = 2, PURGE_BOTH = 3 };

// Bits of NOTIFY-MODEMSTATE.
enum ComPortModemState {
    MODEM_CTS = 0x10,
    MODEM_DSR = 0x20,
    MODEM_RING = 0x40,
    MODEM_CARRIER = 0x80
};

// The flow control a request asks for; a name of its own, apart from the
// port layer's choices, which map onto it.
enum ComPortFlow { COM_FLOW_NONE, COM_FLOW_RTSCTS, COM_FLOW_XONXOFF };

enum { TELNET_VALUE_MAX = 4, TELNET_REQUEST_MAX = 24 };

// Bytes to send.  A COM-PORT request also says what it asked, so that the
// server's reply can be held against it.
struct TelnetRequest {
    unsigned char bytes[TELNET_REQUEST_MAX];
    size_t length;
    int command;  // 0 for what needs no reply
    unsigned char value[TELNET_VALUE_MAX];
    size_t value_length;
};

// A server's last reply to one COM-PORT command; `count` grows with each.
// `data_seen` is the reader's count of data bytes when it came, so that
// the data that followed it in the same read can be told apart.
struct ComPortReply {
    unsigned char value[TELNET_VALUE_MAX];
    size_t length;
    unsigned count;
    size_t data_seen;
};

// SET-CONTROL sets several things of the line; the server's reply names
// the state of the one a request asked about, so each has its own reply.
enum ControlGroup {
    CONTROL_OUTBOUND,  // outbound flow control (0-3, 17-19)
    CONTROL_BREAK,     // 4-6
    CONTROL_DTR,       // 7-9
    CONTROL_RTS,       // 10-12
    CONTROL_INBOUND,   // inbound flow control (13-16)
    CONTROL_GROUPS
};

// The part of the line that a SET-CONTROL value (asked or replied) is
// about.
int control_group(int value);

// COM-PORT requests.  Those that take a value from a fixed set return
// zero (and build nothing) for one outside it.
void request_baud_rate(TelnetRequest *request, uint32_t rate);
int request_data_size(TelnetRequest *request, int bits);     // 5-8
int request_parity(TelnetRequest *request, char parity);     // N O E M S
int request_stop_size(TelnetRequest *request, int bits);     // 1 or 2
void request_outbound_flow(TelnetRequest *request, ComPortFlow flow);
void request_inbound_flow(TelnetRequest *request, ComPortFlow flow);
void request_dtr(TelnetRequest *request, int on);
void request_rts(TelnetRequest *request, int on);
void request_break(TelnetRequest *request, int on);
void request_dtr_state(TelnetRequest *request);
void request_purge(TelnetRequest *request, ComPortPurge which);
void request_modem_state_mask(TelnetRequest *request, unsigned char mask);
void request_line_state_mask(TelnetRequest *request, unsigned char mask);

// Non-zero where the reply the server gave to `request` says what was
// asked.  A speed of 0 asks what the speed is: any reply is good.
int reply_agrees(const TelnetRequest *request, const ComPortReply *reply);

// The rate that a SET-BAUDRATE reply names.
uint32_t reply_rate(const ComPortReply *reply);

#endif
