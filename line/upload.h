// Sending a file to a receiver on the port by XMODEM (checksum or CRC,
// 128- or 1024-byte blocks) or YMODEM (batch of one file), as a boot
// loader's loadx and loady or lrzsz's rx and rb take it.
#ifndef SERCON_UPLOAD_H
#define SERCON_UPLOAD_H

#include <stddef.h>
#include <stdint.h>

#include "port.h"
#include "receive_response.h"

enum UploadProtocol { UPLOAD_XMODEM, UPLOAD_YMODEM };

struct UploadRequest {
    const char *file_name;  // as given; YMODEM names the file by its last part
    UploadProtocol protocol;
    int small_blocks;       // 128-byte blocks also with CRC
    // Sent as it stands, with a CR, once the file is open and before the
    // transfer (the receiver's own command, "loady"); 0 or "": nothing.
    const char *command;
    size_t command_length;
    // How long one answer of the receiver is waited for; the receiver's
    // start is waited for six times as long.
    Millis answer_wait_ms;
};

// Who watches an upload: progress after every block the receiver took
// (0: none), whether the user has abandoned it (0: never asked), and the
// end of the transfer, told before its failure is reported (0: not told),
// so that a progress line can end first.
struct UploadWatch {
    void (*progress)(void *context, uint32_t sent, uint32_t total);
    int (*abandoned)(void *context);
    void *context;
    void (*ended)(void *context);
};

// What a request line asks for: "xmodem", "xmodem-128", "ymodem" or
// "ymodem-128", a file name and the rest of the line as the command, all
// split at white space.  `text` is changed in place (the file name is
// ended there); zero where the protocol is unknown or no file is named.
int read_upload_request(char *text, UploadRequest *request);

// The one way in, for a script's request and a console's command alike:
// opens the file (a file that cannot be read is found before anything is
// sent), sends the command, then the file as the receiver asks (NAK:
// checksum, "C": CRC).  What the receiver prints before it starts (a boot
// loader's "## Ready for binary") is printed as the start of a response
// read with `reader` and `ends`; the rest of that response is the caller's
// to read (receive_rest).  Returns non-zero when the receiver took the
// whole file.  A failure is reported as "Error uploading FILE: what
// happened"; where the transfer had begun, the receiver was told to stop
// (CAN) unless it stopped first.
int upload_file(PortHandle port, ResponseReader *reader,
                const ResponseEnds *ends, const UploadRequest *request,
                const UploadWatch *watch);

// "12288 of 65536 bytes, 9.8 KB/s, 5 s left" for a console's progress
// line, from the bytes sent and the milliseconds since the start; returns
// `room`.  `size` of 64 holds every figure.
const char *describe_progress(char *room, size_t size, uint32_t sent,
                              uint32_t total, uint32_t elapsed_ms);

// The CRC of XMODEM-CRC and YMODEM: CRC-16 with polynomial 0x1021, 0 at
// the start.
uint16_t upload_crc16(const unsigned char *bytes, size_t length);

#endif
