// The POSIX port layer: the operations of port.h (and port_posix.h) on a
// termios tty, or on a socket to a serial port server.  Its files:
//
//   port_open.cpp       open, lock and set up a port, give it back, close
//   port_send.cpp       write and drain; DTR, RTS and BREAK
//   port_read.cpp       read, and the waits beside the reads
//   line_settings.cpp   rate, data format and flow control on the termios
//                       record
//   line_state.cpp      the line as the kernel holds it, in the best form
//                       it answers: line_state_linux.cpp (rates as
//                       numbers), line_state_termios.cpp (named rates);
//                       line_state_other.cpp lists the forms elsewhere
//   posix_waits.cpp     the clock, every wait, and what ends them: the
//                       wake pipe and the drain timer
//   port_failures.cpp   the reasons the reports give for a failure
//   ports on the network (network_parts.h is their map):
//     network_connect.cpp   naming and connecting
//     network_requests.cpp  requests to the server and their replies; the
//                           RFC 2217 set-up of the line
//     port_network.cpp      the operations, over RFC 2217 or raw
//     telnet_protocol.cpp   the telnet and COM-PORT-OPTION bytes
//   port_list.cpp       the serial ports the system has
//
// A read waits up to the receive time-out for a first byte, then hands
// over what has come as soon as the line pauses for a few character times,
// its count has arrived or rx ms have passed since it began (as under
// Windows, so that a device that never pauses is still printed as it
// goes); rx 0 waits for the whole count.  After port_read_promptly a read
// hands over at once what has come after its first byte.  A send is done
// when the text has left the tty's output queue (the kernel driver's own
// wait, tcdrain, where the queue is not empty at once; a network port's,
// when the kernel has taken it), and it gives up when no byte has moved
// (into the tty, or out of its queue) for tx ms, however long the text; a
// line change, a BREAK and the close wait for the hardware too.  0 means
// no time-out.  The descriptor stays non-blocking and every wait is a
// poll() or the kernel's drain cut by the wake timer, so that nothing
// spins.
//
// This header is what those files share; nothing outside the layer
// includes it.
#ifndef SERCON_POSIX_LAYER_H
#define SERCON_POSIX_LAYER_H

#include <stddef.h>
#include <sys/types.h>
#include <termios.h>

#include "line_state.h"
#include "port_posix.h"

// A tty, or a port on the network (port_network.h).
enum PortKind { PORT_TTY, PORT_SOCKET, PORT_RFC2217 };

// The one port of a run, as its reads and sends find it (port_open.cpp).
struct PosixPort {
    PortKind kind;  // a tty, or a port on the network
    Millis rx_timeout_ms;
    Millis tx_timeout_ms;
    uint32_t line_rate;  // bit/s, 0 where the system does not say
    // A send that has not gone out (failed, or cut short): what it left in
    // the tty is dropped at close rather than sent to the device later.
    int output_unsent;
    // A failure that ended a read after it had gathered bytes: those bytes
    // are delivered first, and the next read reports this errno.
    int deferred_error;
    // A CR that a full read ended in while more bytes waited: it is the
    // first byte of the next read, so that its LF comes in the same chunk.
    // Only a read-ahead aid: the response reader mends a CR LF that two
    // reads split all the same.
    int held_cr;
    // Reads hand over what has come at once (port_read_promptly), where
    // the response's end texts, not a pause, say when it is complete.
    int read_at_once;
    // The last send's text left the tty's queue but perhaps not yet the
    // hardware: a line change, a BREAK or the close lets it out first.
    int hardware_holds_output;
    // Bytes went out since the last read: a hang-up that a write meets now
    // cut a line short.
    int output_since_read;
    // The tty hung up and its descriptor was let go (let_dead_port_go):
    // every read and write fails with this errno until it is taken back
    // (EIO, the hang-up's, or where it did not come back within wait:,
    // the reopen's own), and it is not waited for again.  0 while not.
    int gone;
    // The last failed send's port went away and is back (wait:); any
    // line operation starts afresh.
    int came_back;
};

extern PosixPort port_state;

// port_open.cpp: where a port that hung up comes back (wait:), it is
// reopened in place, with the settings of its first open; zero, with the
// hang-up's reason, where it did not.
int take_port_back(PortHandle handle);

// port_open.cpp: the descriptor of a tty that hung up, let go at once:
// while it is open the kernel keeps the dead tty, and a USB board that
// comes back gets another name (ttyACM1).  /dev/null holds its number
// meanwhile, so that the run's handle stays the run's, and every read and
// write fails (PosixPort's gone) until the port is taken back.
void let_dead_port_go(PortHandle handle);

// port_send.cpp: a hang-up (a pty whose other end closed, an adapter
// pulled) is EIO, as the kernel names a write on such a tty.
int is_hang_up(int reason);

// port_send.cpp: what a tty that hung up and was let go says to every read
// and write: -1, with errno its `gone`.
ssize_t gone_port_answer(void);

// port_open.cpp: DTR or RTS (TIOCM_DTR, TIOCM_RTS) raised or lowered.
int set_modem_lines(int fd, int lines, int on);

// line_settings.cpp: the line raw, with the rate and the format and flow
// control of `choice` (0: the build's defaults); baud 0 keeps the rate.
// A rate or format that the kernel driver refuses or changes is refused
// by name (port_failures.cpp).
int set_line(int fd, uint32_t baud, const LineSettings *choice);

// line_settings.cpp: the rate that a termios speed code names; 0 for none.
uint32_t rate_named(speed_t code);

// port_failures.cpp: the one record of the failure the layer last
// described itself, until a report has given it: the errno it failed
// with (0: none) and the whole reason.  Its room holds a host's name
// (HOST_MAX, network_parts.h) and the words around it.
enum { FAILURE_TEXT_SIZE = 384 };
struct PortFailure {
    int code;
    char text[FAILURE_TEXT_SIZE];
};

extern PortFailure port_failure;

// port_failures.cpp: records `code` and the reason (`format` as printf
// takes it), sets errno to `code` and returns 0.
int note_failure(int code, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// port_failures.cpp: each records what the next report names, sets errno
// and returns 0.
int refuse_rate(uint32_t rate, int reason);
int refuse_format(const LineSettings *line, int reason);
int refuse_rts(void);
// A line change of a tty that the driver refused: the report names it
// ("cannot lower DTR (reason)").  Keeps errno.
enum LineChange { LINE_DTR_UP, LINE_DTR_DOWN, LINE_RTS_UP, LINE_RTS_DOWN,
                  LINE_BREAK };
int note_failed_change(LineChange change);
// A send ran out of time: while CTS, under the handshake, was off the
// report says so; otherwise the time-out is the plain one.
void note_cts_off_at_time_out(int cts_off);
// A tty at `path` that did not open: where errno is EACCES and the user
// is not in the group serial ports are given to that owns it, the report
// names the group.  Keeps errno.
void note_open_failure(const char *path);

// posix_waits.cpp: a deadline on the monotonic clock, in milliseconds;
// -1 is none.
typedef long long Deadline;

long long now_ms(void);
Deadline deadline_after(long long ms);
// What poll() should wait: -1 for ever, 0 when the deadline has passed.
int ms_left(Deadline deadline);

// Non-zero, with errno EINTR, once port_interrupt has been called.
int interruption(void);

// The one rule of every phase of an open (waiting for the port to come,
// connecting, negotiating): a signal ends it.  Zero, with errno EINTR,
// once a signal has come: the phase gives up at once, whatever it was
// doing, and the open fails with EINTR, which the driver takes as the
// signal's: the run ends by it, and nothing is reported.  A phase asks
// after each wait of its own.
int open_may_go_on(void);

// Waits until the descriptor is ready for `events` or the deadline has
// passed; a descriptor of -1 makes it a plain sleep.  Returns -1 on
// failure or interruption (errno set), 0 when the time is up, 1 when the
// descriptor is ready, hung up or in error (the next read or write then
// says which), 2 when `input` (unless -1) has become readable.
int wait_ready_unless(int fd, short events, Deadline deadline, int input);
int wait_ready(int fd, short events, Deadline deadline);

// Waits with no time limit until `first` is ready for `first_events` (or
// hung up) or `second` is readable, and says which.  Zero on failure or
// interruption, with errno.
int wait_either(int first, short first_events, int second, int *first_ready,
                int *second_ready);

// Sleeps `ms`; zero when interrupted first.
int pause_for(Millis ms);

// Made once a port is set up, so that port_interrupt can wake a poll()
// that began just before it.
void open_wake_pipe(void);

// A call that takes no time limit (tcdrain) gets one: a timer signal after
// `first` ms, then every 10 ms, cuts it short with EINTR until
// stop_wake_timer.
void start_wake_timer(Millis first);
void stop_wake_timer(void);

// Descriptors 0-2 are the script, the responses and the reports; a
// descriptor that lands on one of them (when the caller had closed it) is
// moved up.  -1 on failure, with errno, and `fd` closed.
int move_above_stdio(int fd);
void close_keeping_errno(int fd);

#endif
