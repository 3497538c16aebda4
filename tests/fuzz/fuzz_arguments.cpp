// parse_arguments with the POSIX build's keywords, held against a
// plain model of the command line.  The input is cut into arguments at
// zero bytes; each argument gets a buffer of exactly its own size.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "platform.h"
#include "models/argument_model.h"
#include "settings.h"

namespace {

// Counts the arguments after the program's name, so argv grows to 17 entries at most and the rest
// of the input is dropped.
enum { MAX_ARGUMENTS = 16 };

// Aborting is what makes the fuzzer keep the input as a failing one.
void fail(const char *what, int argc, char **argv) {
    fprintf(stderr, "parse_arguments: %s; arguments:", what);
    for (int i = 1; i < argc; i++) fprintf(stderr, " [%s]", argv[i]);
    fputc('\n', stderr);
    abort();
}

// A start equal to size still yields an argument, so an empty input gives one empty argument and
// "a" with a zero byte after it gives "a" and an empty one. The buffers have no spare room, which
// lets a sanitizer see a read past the terminator. The caller frees them.
std::vector<char *> split(const uint8_t *data, size_t size) {
    std::vector<char *> argv;
    argv.push_back(strdup("sercon"));
    size_t start = 0;
    while (start <= size && argv.size() <= MAX_ARGUMENTS) {
        const uint8_t *end = (const uint8_t *)memchr(data + start, 0, size - start);
        size_t stop = end ? (size_t)(end - data) : size;
        char *argument = (char *)malloc(stop - start + 1);
        memcpy(argument, data + start, stop - start);
        argument[stop - start] = 0;
        argv.push_back(argument);
        start = stop + 1;
    }
    return argv;
}

char kind_letter(ResponseEndKind kind) {
    return kind == END_LINE ? 'e' : kind == FAIL_LINE ? 'f' : 'p';
}

void compare_ends(const ResponseEnds &got, const ModelSettings &want, int argc,
                  char **argv) {
    // fail does not return, so past this check the loop can index both lists with one count.
    if (got.count != want.end_count) fail("number of end texts", argc, argv);
    for (int i = 0; i < got.count; i++) {
        const ResponseEnd &end = got.ends[i];
        const ModelEnd &model = want.ends[i];
        if (kind_letter(end.kind) != model.kind) fail("end kind", argc, argv);
        // The lengths are compared first, so memcmp does not read beyond the model's text.
        if (end.length != strlen(model.text) ||
            memcmp(end.text, model.text, end.length) != 0)
            fail("end text", argc, argv);
    }
}

void compare_line(const LineSettings &got, const ModelSettings &want,
                  int argc, char **argv) {
    // Indexed by the flow value itself, so the order has to follow the numbering of the FLOW_
    // constants. The empty name stands for no flow: argument, where the model has a null.
    static const char *const flows[] = {"", "none", "rtscts", "xonxoff"};
    if (strcmp(flows[got.flow], want.flow ? want.flow : "") != 0)
        fail("flow", argc, argv);
    // Room for three characters such as 7E1 and the terminator. Without a format: the name stays
    // empty and equals the model's null.
    char name[4] = "";
    if (got.data_bits != 0) line_format_name(&got, name);
    if (strcmp(name, want.format ? want.format : "") != 0)
        fail("format", argc, argv);
}

void compare(const PortSettings &got, const ModelSettings &want, int argc,
             char **argv) {
    // Checked without the model, so that a mistake made by both would still be noticed.
    if (got.port_number < 1 || got.port_number > 9)
        fail("accepted a port number outside 1-9", argc, argv);
    if (got.port_number != want.port_number) fail("port number", argc, argv);
    if (got.baud_rate != want.baud_rate) fail("baud rate", argc, argv);
    if (got.rx_timeout_ms != want.rx_timeout_ms) fail("rx", argc, argv);
    if (got.tx_timeout_ms != want.tx_timeout_ms) fail("tx", argc, argv);
    if (got.port_handle != (PortHandle)want.port_handle)
        fail("handle", argc, argv);
    // Settles first whether both paths are null or both are set, so strcmp gets two real strings.
    if ((got.device_path == 0) != (want.device_path == 0) ||
        (got.device_path && strcmp(got.device_path, want.device_path) != 0))
        fail("device path", argc, argv);
    // The negation reduces both flags to 0 or 1, so different nonzero values count as equal.
    if (!got.port_given != !want.port_given) fail("port_given", argc, argv);
    if (!got.baud_given != !want.baud_given) fail("baud_given", argc, argv);
    if (!got.close_at_end != !want.close_at_end)
        fail("close_at_end", argc, argv);
    if (got.commands != want.commands) fail("commands", argc, argv);
    compare_ends(got.response_ends, want, argc, argv);
    compare_line(got.line, want, argc, argv);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char *> argv = split(data, size);
    int argc = (int)argv.size();
    // Added after argc was taken, so the null ends the array as in main without being counted.
    argv.push_back(0);

    // As the Windows and DOS builds read numbers, and as the POSIX build does.
    for (int strict = 0; strict <= 1; strict++) {
        PortSettings settings;
        set_default_settings(&settings);
        // Set after the defaults, so that they cannot undo the choice.
        settings.strict_numbers = strict;
        int accepted = parse_arguments(&settings, argc, argv.data(),
                                       this_build);
        ModelSettings model;
        model.strict = strict != 0;
        bool model_accepts = model_arguments(&model, argc, argv.data());
        // The verdicts must agree before fields are compared; after a refusal the settings are not
        // looked at, nor is the reason.
        if (!accepted != !model_accepts)
            fail(accepted ? "accepted what the model refuses"
                          : "refused what the model accepts",
                 argc, argv.data());
        if (accepted) compare(settings, model, argc, argv.data());
    }
    // Checks the number reading apart from the parser, so texts in a refused line are covered too,
    // whatever the keyword before the colon.
    for (int i = 1; i < argc; i++) {
        const char *text = argv[i];
        const char *colon = strchr(text, ':');
        if (colon && read_number(colon + 1) != model_number(colon + 1))
            fail("read_number differs from strtoul", argc, argv.data());
    }
    // Frees what split allocated, after the last use of the texts; the null at the end is harmless
    // to free.
    for (char *argument : argv) free(argument);
    return 0;
}
