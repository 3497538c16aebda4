// The POSIX build's pieces of the driver: "device:" besides the Windows
// build's keywords, reasons from errno.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "platform.h"
#include "hosted.h"
#include "report.h"

const Keyword argument_keywords[] = {
    {"com:", SET_PORT_NUMBER},     {"baud:", SET_BAUD_RATE},
    {"rx-timeout:", SET_RX_TIMEOUT}, {"tx-timeout:", SET_TX_TIMEOUT},
    {"handle:", SET_PORT_HANDLE},  {"device:", SET_DEVICE_PATH},
    {"commands:", SET_COMMANDS},   {0, SET_PORT_NUMBER}};

void print_banner(void) {
    fputs("sercon/posix 1.0.1.0, line terminal for serial ports\n"
          "Bug reports and questions: sercon developers <dev@sercon.local>\n",
          stderr);
}

void print_usage(void) {
    fputs("usage: sercon {[com:n]|handle:[0[x]]n|device:path} [baud:n] "
          "[rx-timeout:ms] [tx-timeout:ms] [commands:0|1]\n"
          "defaults: com:1 baud:57600 rx-timeout:250 tx-timeout:2000 "
          "commands:1\n",
          stderr);
}

void report_error(const char *message) {
    fprintf(stderr, "%s: %s\n", message, strerror(errno));
}

PortHandle take_port(PortSettings *settings) {
    if (settings->device_path == 0) return take_hosted_port(settings);
    fprintf(stderr, "Opening %s and locking to the %ld bps...\n",
            settings->device_path, (long)settings->baud_rate);
    return checked_open(port_open_device(settings->device_path,
                                         settings->baud_rate,
                                         settings->rx_timeout_ms,
                                         settings->tx_timeout_ms));
}
