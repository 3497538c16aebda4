// The POSIX port list, with the places it looks in given, so that a test
// can point it at a tree of its own.
#ifndef SERCON_PORT_LIST_H
#define SERCON_PORT_LIST_H

#include "port.h"

// Lists the ttys under `tty_class` (the kernel's /sys/class/tty) that have
// a device behind them, as "/dev/NAME", each followed by the links in
// `by_id` (/dev/serial/by-id, which may be missing) that lead to it.
int port_list_from(const char *tty_class, const char *by_id,
                   PortListSink sink, void *context);

#endif
