// The DOS build's pieces of the driver: no inherited handles, a port that
// is always opened and closed, and reasons from the FOSSIL layer's texts.
#include <stdio.h>

#include "platform.h"
#include "port_fossil.h"
#include "report.h"
#include "version.h"

const Keyword argument_keywords[] = {
    {"com:", SET_PORT_NUMBER},       {"baud:", SET_BAUD_RATE},
    {"rx-timeout:", SET_RX_TIMEOUT}, {"tx-timeout:", SET_TX_TIMEOUT},
    {"commands:", SET_COMMANDS},     {"end:", ADD_END_LINE},
    {"fail:", ADD_FAIL_LINE},        {"prompt:", ADD_PROMPT},
    {"flow:", SET_FLOW},             {"format:", SET_FORMAT},
    {0, SET_PORT_NUMBER}};

const int numbers_read_strictly = 0;

// A quiet read waits until the clock has moved by 1 ms.
const int first_byte_waits_for_ever = 0;

// Our runtime buffers standard output already and writes standard error at
// the end of every call.
void set_up_streams(void) {}

// Ctrl-C and its kin keep the system's default handling here.
void watch_for_interruption(void) {}
int run_interrupted(void) { return 0; }
void end_if_interrupted(void) {}

void print_banner(void) {
    fputs("sercon/dos " SERCON_VERSION ", line terminal for serial ports over FOSSIL\n"
          "Bug reports and questions: " SERCON_CONTACT "\n",
          stderr);
}

void print_usage(void) {
    fputs("usage: sercon [com:n] [baud:n] [rx-timeout:ms] [tx-timeout:ms]\n"
          "defaults: com:1 baud:57600 rx-timeout:250 tx-timeout:2000\n",
          stderr);
}

// The usage text alone says that the command line was refused.
void report_refusal(const PortSettings *) {}

// Nothing to ask: every argument is a keyword.
int answer_alone(const char *, int *) { return 0; }

void report_error(const char *message) {
    fprintf(stderr, "%s: %s\n", message, last_error_text);
    last_error_text = reason_no_error;
}

// A wait here watches one thing at a time: the next line is read at once.
int wait_for_line(PortHandle, FILE *, ResponseReader *, int *) { return 1; }

int input_watched(FILE *) { return 0; }

int port_is_back(void) { return 0; }

// The line language is on unless "commands:0" turns it off, at a console
// as in a script, as it always has been here.
int line_language_on(const PortSettings *settings, FILE *) {
    return settings->commands;
}

void announce_session(FILE *, int) {}

// The driver's own speed and format stand unless "baud:" asks for one:
// a rate of 0 tells the port layer to set neither.
PortHandle take_port(PortSettings *settings) {
    fprintf(stderr, "Opening COM%d...\n", (int)settings->port_number);
    uint32_t baud = settings->baud_given ? settings->baud_rate : 0;
    return checked_open(port_open(settings->port_number, baud,
                                  settings->rx_timeout_ms,
                                  settings->tx_timeout_ms, &settings->line));
}

// Nothing was inherited, so nothing is restored: the port is closed.
void give_back_port(const PortSettings *, PortHandle port) {
    port_close(port);
}
