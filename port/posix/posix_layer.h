// The POSIX port layer: the operations of port.h (and port_posix.h) on a
// termios tty, or on a socket to a serial port server.  Each kind of port
// is a table of operations (PortOperations, below); the open chooses the
// table by the port's name, and the port's record (PosixPort) holds it.
// The files of the layer:
//
//   port_kinds.cpp      the tty's table, and the one place that tells the
//                       kinds apart: port_open_device, by the name's scheme
//   port_open.cpp       a tty opened, locked and set up, given back, taken
//                       back after a hang-up (wait:), purged and closed
//   port_send.cpp       the sends and their drain, DTR, RTS and BREAK,
//                       whatever the kind, over the table; a tty's own
//   port_read.cpp       the reads and the waits beside them, whatever the
//                       kind, over the table; a tty's own read
//   line_settings.cpp   rate, data format and flow control on the termios
//                       record
//   line_state.cpp      the line as the kernel holds it, in the best form
//                       it answers: line_state_linux.cpp (rates as
//                       numbers), line_state_termios.cpp (named rates);
//                       line_state_other.cpp lists the forms elsewhere
//   posix_waits.cpp     the clock, every wait, and what ends them: the
//                       wake pipe and the drain timer
//   port_failures.cpp   the reasons the reports give for a failure
//   port_list.cpp       the serial ports the system has
//   ../network/         the ports on the network, socket:// and
//                       rfc2217://, their two tables (port_network.h)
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
// The port of the run is one record, port_state (PosixPort, below).  It
// holds its kind's table, chosen when the port opens and given back to
// the tty's when it closes; the time-outs and the rate of its open; what
// its reads and sends carry from one call to the next; a tty's own
// settings, to write back; and the run's choices for it (wait:, hupcl:,
// the reads' early end).  A port of a network kind keeps its protocol's
// state in its room's record (NetworkPort, network_parts.h).  The
// functions of port.h and port_posix.h do what is the same for every
// kind and call the table for the rest; a tty's entries are the tty_
// functions of these files.  No function asks which kind a port is.
//
// This header is what those files, and the network room's, share; nothing
// outside the layer includes it.
#ifndef SERCON_POSIX_LAYER_H
#define SERCON_POSIX_LAYER_H

#include <limits.h>
#include <stddef.h>
#include <sys/types.h>
#include <termios.h>

#include "line_state.h"
#include "port_posix.h"

// A send's watch on its progress: it fails once nothing has moved for
// the transmit time-out (0: it waits for ever).
struct Progress {
    Millis tx_timeout_ms;
    long long last_ms;
};

// The operations of one kind of port, the table that the port's record
// holds.  Each returns non-zero on success and zero on failure, with
// errno, unless it says otherwise; each waits up to the port's transmit
// time-out where it waits.
struct PortOperations {
    // Opens the port that `name` names and sets it up for the run, as
    // port_open_device says; 0 on failure.
    PortHandle (*open)(const char *name, uint32_t baud, Millis rx, Millis tx,
                       const LineSettings *line);
    // As write(2) and read(2): the bytes moved, -1 with errno (EAGAIN:
    // not now); `take` returns 0 where the port hung up or was closed.
    ssize_t (*put)(PortHandle handle, const void *bytes, size_t count);
    ssize_t (*take)(PortHandle handle, char *buffer, size_t room);
    // The text of a send handed over (hand_over) and let out as far as a
    // send waits: a tty's until it has left the output queue, a network
    // port's until the kernel has it.
    int (*send)(PortHandle handle, const char *text, size_t count,
                Progress *progress);
    // Non-zero where the port took in data that no read has had yet.
    int (*has_pending)(void);
    // What the last send left on its way let out: before a line change
    // or a BREAK (`let_out`), and once, at the end of the run (`drain`).
    int (*let_out)(PortHandle handle);
    int (*drain)(PortHandle handle);
    // DTR or RTS raised or lowered, after let_out.
    int (*set_dtr)(PortHandle handle, int on);
    int (*set_rts)(PortHandle handle, int on);
    // *handshake non-zero where RTS belongs to the CTS/RTS handshake.
    int (*rts_is_handshake)(PortHandle handle, int *handshake);
    // Non-zero where the line has the CTS handshake and CTS is off; 0
    // where it has not, or the port cannot tell.
    int (*cts_off)(PortHandle handle);
    // The start (`on`) or the end of a BREAK; `break_not_begun` is what a
    // BREAK whose start failed comes to (errno its start's).
    int (*set_break)(PortHandle handle, int on);
    int (*break_not_begun)(PortHandle handle);
    // Both directions' data dropped.
    int (*purge)(PortHandle handle);
    // Input dropped, and output too where PosixPort's output_unsent says
    // so, then the port closed; nothing reported.
    void (*close)(PortHandle handle);
    // As port_open_notice.
    int (*open_notice)(char *text, size_t size);
    // A read that got less than it asked had all that the port held: a
    // tty's does, a network port's decoding may give less while more
    // waits.
    int short_read_is_all;
    // Right after a send the answer has rarely come: a read waits before
    // it looks.
    int answer_follows_send;
    // A hang-up is seen while nothing is read (poll's POLLHUP), and wait:
    // takes the port back after one (take_port_back).
    int comes_back_after_hang_up;
};

// A tty's operations (port_kinds.cpp).
extern const PortOperations tty_operations;

// A tty's own settings, written back at the end: an inherited
// descriptor's by port_restore_state, an opened port's at its close.
struct SavedPort {
    LineState line;
    int line_saved;
    int status_flags;
    int status_flags_saved;
    int restore_at_close;
};

// A port that comes and goes (port_wait_for_return): how long it is
// waited for, who hears of it, where it is, and what it was opened with.
struct ComingBack {
    Millis wait_ms;
    PortNewsSink sink;
    char path[PATH_MAX];
    uint32_t baud;
    LineSettings line;
    int line_given;
};

// A descriptor whose being readable ends the reads early
// (port_end_reads_on), and since when a read has found it so, -1 while
// none has.
struct EarlyEnd {
    int fd = -1;  // -1: none
    int at_once = 0;
    long long readable_since_ms = -1;
};

// The one port of a run, as its reads and sends find it.
struct PosixPort {
    // Its kind's: a tty's until a port of another kind is opened.
    const PortOperations *operations = &tty_operations;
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
    // A tty's own settings, to write back (port_open.cpp).
    SavedPort saved;
    // The run's choices, made before or after an open, and kept across
    // a port's going and coming back: wait: (port_open.cpp); hupcl:, as
    // port_hang_up_at_close asked, 1 set, 0 cleared, -1 the tty's own
    // (port_open.cpp); the reads' early end (port_read.cpp).
    ComingBack coming_back;
    int hang_up_at_close = -1;
    EarlyEnd early_end;
};

// The port of the run (port_kinds.cpp).
extern PosixPort port_state;

// ---- port_open.cpp

// The tty that `path` names, opened and taken for the run (waited for
// with wait:), with the settings of its first open kept for its return;
// 0 on failure.  tty_operations' open.
PortHandle tty_open(const char *path, uint32_t baud, Millis rx, Millis tx,
                    const LineSettings *line);

// A port of another kind than a tty, just opened: the record holds its
// `operations`, its reads and sends start afresh, timed by its rate and
// time-outs, and it has no settings of its own to write back.
void begin_port_of_kind(const PortOperations *operations, uint32_t line_rate,
                        Millis rx, Millis tx);

// A tty's purge and close (tty_operations); its open has nothing to tell
// afterwards.
int tty_purge(PortHandle handle);
void tty_close(PortHandle handle);
int tty_open_notice(char *text, size_t size);

// Where a port that hung up comes back (wait:), it is reopened in place,
// with the settings of its first open; zero, with the hang-up's reason,
// where it did not, or where its kind does not come back.
int take_port_back(PortHandle handle);

// The descriptor of a tty that hung up, let go at once:
// while it is open the kernel keeps the dead tty, and a USB board that
// comes back gets another name (ttyACM1).  /dev/null holds its number
// meanwhile, so that the run's handle stays the run's, and every read and
// write fails (PosixPort's gone) until the port is taken back.
void let_dead_port_go(PortHandle handle);

// DTR or RTS (TIOCM_DTR, TIOCM_RTS) raised or lowered.
int set_modem_lines(int fd, int lines, int on);

// ---- port_send.cpp

// A hang-up (a pty whose other end closed, an adapter pulled) is EIO, as
// the kernel names a write on such a tty.
int is_hang_up(int reason);

// What a tty that hung up and was let go says to every read and write:
// -1, with errno its `gone`.
ssize_t gone_port_answer(void);

// Writes all `count` bytes through the table's `put`, as fast as the port
// takes them; fails on the stall time-out (ETIMEDOUT) or a failure.
int hand_over(int fd, const char *text, size_t count, Progress *progress);

// In *queued, the bytes the kernel still holds to send: a tty's output
// queue, or what a socket's peer has not acknowledged.
int output_queued(int fd, int *queued);

// A send or a drain that ran out of time: the report says whether CTS
// was off (cts_off), and errno is ETIMEDOUT.
void note_cts_at_time_out(PortHandle handle);

// Nothing held on the way out: the let_out of a kind whose sends are done
// once the kernel has the bytes.
int nothing_held(PortHandle handle);

// A tty's operations.
ssize_t tty_put(PortHandle handle, const void *bytes, size_t count);
int tty_send(PortHandle handle, const char *text, size_t count,
             Progress *progress);
int tty_let_out(PortHandle handle);
int tty_set_dtr(PortHandle handle, int on);
int tty_set_rts(PortHandle handle, int on);
int tty_rts_is_handshake(PortHandle handle, int *handshake);
int tty_cts_off(PortHandle handle);
int tty_set_break(PortHandle handle, int on);
int tty_break_not_begun(PortHandle handle);

// ---- port_read.cpp

// A tty's read; it keeps no data back from the reads.
ssize_t tty_take(PortHandle handle, char *buffer, size_t room);
int tty_has_pending(void);

// ---- line_settings.cpp

// The line raw, with the rate and the format and flow
// control of `choice` (0: the build's defaults); baud 0 keeps the rate.
// A rate or format that the kernel driver refuses or changes is refused
// by name (port_failures.cpp).
int set_line(int fd, uint32_t baud, const LineSettings *choice);

// The rate that a termios speed code names; 0 for none.
uint32_t rate_named(speed_t code);

// ---- port_failures.cpp

// The one record of the failure the layer last described itself, until
// a report has given it: the errno it failed with (0: none) and the whole
// reason.  Its room holds a host's name (HOST_MAX, network_parts.h) and
// the words around it.
enum { FAILURE_TEXT_SIZE = 384 };
struct PortFailure {
    int code;
    char text[FAILURE_TEXT_SIZE];
};

extern PortFailure port_failure;

// Records `code` and the reason (`format` as printf takes it), sets errno
// to `code` and returns 0.
int note_failure(int code, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Each records what the next report names, sets errno and returns 0.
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

// ---- posix_waits.cpp

// A deadline on the monotonic clock, in milliseconds;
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
