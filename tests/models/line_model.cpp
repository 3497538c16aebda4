#include "line_model.h"

namespace {

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
           c == '\r';
}

// The line as it goes into the scan: trailing white space gone, and ended
// by exactly one CR (a final vertical bar being that CR).  Empty for a
// blank line.
std::string terminated(std::string line) {
    while (!line.empty() && is_white(line.back())) line.pop_back();
    if (line.empty()) return line;
    if (line.back() == '|')
        line.back() = '\r';
    else
        line.push_back('\r');
    return line;
}

const char *action_of(char c) {
    switch (c) {
    case '^': return "dtr:1";
    case 'v': return "dtr:0";
    case '`': return "pause:50";
    case '~': return "pause:1000";
    }
    return 0;
}

// commands:2: what a backslash and the byte after it do, or 0 where they
// are an escape of plain text.
const char *sequence_of(char c) {
    switch (c) {
    case '+': return "rts:1";
    case '-': return "rts:0";
    case 'K': return "break";
    }
    return 0;
}

std::vector<std::string> model(const std::string &raw, bool extended) {
    std::string line = terminated(raw);
    std::vector<std::string> events;
    std::string text;
    auto flush = [&] {
        if (!text.empty()) events.push_back("write:" + text);
        text.clear();
    };
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        const char *sequence = extended && c == '\\' ? sequence_of(line[i + 1]) : 0;
        if (sequence) {
            flush();
            events.push_back(sequence);
            i++;
        } else if (extended && c == '\\' && line[i + 1] == 'c' &&
                   i + 3 == line.size()) {
            flush();  // a final \c: the line's CR stays unsent
            return events;
        } else if (c == '\\') {
            // The line ends in CR, so an escape always has a byte to take.
            text.push_back(line[++i]);
        } else if (const char *action = action_of(c)) {
            flush();
            events.push_back(action);
        } else if (c == '|') {
            text.push_back('\r');
            events.push_back("write:" + text);
            text.clear();
        } else {
            text.push_back(c);
        }
    }
    flush();
    return events;
}

}  // namespace

std::vector<std::string> model_line(const std::string &raw) {
    return model(raw, false);
}

std::vector<std::string> model_extended_line(const std::string &raw) {
    return model(raw, true);
}

std::vector<std::string> model_plain_line(const std::string &raw) {
    std::string line = raw;
    while (!line.empty() && is_white(line.back())) line.pop_back();
    if (line.empty()) return {};
    return {"write:" + line + "\r"};
}
