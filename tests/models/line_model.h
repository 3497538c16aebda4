// What the line sender should do with one line, worked out from the line
// language directly: the list of port operations in the recording port's
// notation ("write:<text>", "dtr:1", "dtr:0", "pause:50", "pause:1000").
#ifndef SERCON_LINE_MODEL_H
#define SERCON_LINE_MODEL_H

#include <string>
#include <vector>

std::vector<std::string> model_line(const std::string &line);

// The same with the sequences of "commands:2" as well: "rts:1", "rts:0",
// "break", and a final backslash and c that leaves the CR unsent.
std::vector<std::string> model_extended_line(const std::string &line);

// The same with the language off ("commands:0"): one write of the line as
// it stands, trailing white space gone and one CR added; none when blank.
std::vector<std::string> model_plain_line(const std::string &line);

#endif
