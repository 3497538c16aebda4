#include "sercon.h"

#include "platform.h"
#include "receive_response.h"
#include "report.h"
#include "settings.h"

int run_line_loop(PortHandle port, FILE *input, LineSender sender) {
    char line[LINE_BUFFER_SIZE];
    ResponseReader reader;
    response_init(&reader);
    int status = 0;
    while (fgets(line, LINE_READ_MAX + 1, input) != 0) {
        if (!sender(port, line)) {
            report_error("Error sending to com");
            return 1;
        }
        ResponseOutcome outcome = receive_answer(port, &reader, 0);
        if (outcome == RESPONSE_OUTPUT_FAILED) return 1;
        if (outcome == RESPONSE_FAILED) status = 1;
    }
    return status;
}

int run_sercon(int argc, char **argv) {
    PortSettings settings;
    set_default_settings(&settings);
    set_up_streams();
    int status = 0;
    if (argc == 2 && answer_alone(argv[1], &status)) return status;
    print_banner();
    if (!parse_arguments(&settings, argc, argv, argument_keywords)) {
        print_usage();
        return 1;
    }
    PortHandle port = take_port(&settings);
    if (port == 0) return 1;
    LineSender sender = settings.commands ? send_line : send_plain_line;
    status = run_line_loop(port, stdin, sender);
    give_back_port(&settings, port);
    fflush(stdout);
    return status;
}
