// The telnet protocol as the client of a serial port server speaks it:
// option negotiation (RFC 854, 855), TRANSMIT-BINARY (RFC 856),
// SUPPRESS-GO-AHEAD (RFC 858) and the COM-PORT-OPTION (RFC 2217).
//
// Plain functions over plain data, with no socket: a TelnetReader is fed
// what the server sends, keeps the data bytes and takes the commands out
// (answering the server's option requests in `answer`, noting each reply
// to a COM-PORT request and the modem state the server notifies).  The
// COM-PORT requests and their replies are com_port_option.h's; the bytes
// every part names, telnet_bytes.h's.
#ifndef SERCON_TELNET_PROTOCOL_H
#define SERCON_TELNET_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#include "com_port_option.h"

// Where an option of ours (local) or of the server's (remote) stands.
enum OptionState { OPTION_OFF, OPTION_ASKED, OPTION_ON, OPTION_REFUSED };

// The options this client knows, by their slot in the reader.
enum OptionSlot {
    SLOT_BINARY,
    SLOT_SUPPRESS_GO_AHEAD,
    SLOT_COM_PORT,
    TELNET_OPTIONS
};

// Where the reader is in what the server sends.
enum ReaderState {
    READ_DATA,
    READ_COMMAND,
    READ_OPTION,
    READ_SUB,
    READ_SUB_IAC
};

enum { TELNET_ANSWER_MAX = 64, TELNET_SUB_MAX = 16 };

struct TelnetReader {
    ReaderState state;
    int verb;                 // the WILL, WONT, DO or DONT being read
    unsigned char sub[TELNET_SUB_MAX];
    size_t sub_length;
    int after_cr;             // the last data byte was a CR
    OptionState local[TELNET_OPTIONS];  // by OptionSlot
    OptionState remote[TELNET_OPTIONS];
    unsigned char answer[TELNET_ANSWER_MAX];  // to send to the server
    size_t answer_length;
    ComPortReply replies[COM_COMMANDS];
    ComPortReply control_replies[CONTROL_GROUPS];  // SET-CONTROL's, apart
    int modem_state;          // the last NOTIFY-MODEMSTATE, -1 before one
    size_t data_seen;         // data bytes given out so far
};

void telnet_reader_start(TelnetReader *reader);

// The client's opening: WILL and DO BINARY and SUPPRESS-GO-AHEAD, WILL
// COM-PORT-OPTION, noted as asked in `reader`.
void telnet_ask_options(TelnetReader *reader, TelnetRequest *request);

// Non-zero once the server has answered BINARY both ways and COM-PORT.
int telnet_options_settled(const TelnetReader *reader);
int telnet_com_port_accepted(const TelnetReader *reader);
// Data goes binary (we may send a CR alone) and comes binary (a NUL after
// a CR is data).
int telnet_sends_binary(const TelnetReader *reader);
int telnet_receives_binary(const TelnetReader *reader);

// Takes `count` bytes from the server: the data bytes go to `data` (which
// may be `bytes` itself: data never outgrows its input) and their number
// is returned; commands are taken in and answers queued in `answer`.
size_t telnet_take(TelnetReader *reader, const unsigned char *bytes,
                   size_t count, unsigned char *data);

// The last reply of the kind that answers `request`: its command's, or
// for SET-CONTROL that of the part of the line it asked about.
const ComPortReply *reply_to(const TelnetReader *reader,
                             const TelnetRequest *request);

#endif
