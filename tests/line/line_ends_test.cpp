#include "line_ends.h"
#include "line_ends_model.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The line-end rules done the slow, plain way, as the yardstick.
std::string reference(std::string chunk) {
    size_t length = chunk.size();
    chunk.push_back('\0');
    return chunk.substr(0, model_line_ends(&chunk[0], length));
}

std::string normalised(std::string chunk) {
    size_t length = normalise_line_ends(&chunk[0], chunk.size());
    return chunk.substr(0, length);
}

TEST(LineEnds, Cases) {
    struct {
        std::string in, out;
    } cases[] = {
        {"OK\r\n", "OK\n"},
        {"A\rB", "A\nB"},
        {"A\r\r\nB\r\n", "A\nB\n"},
        {"A\n\rB", "A\n\nB"},
        {"A\r", "A\r"},
        {"\r\n\r\n", "\n\n"},
        {"\r", "\r"},
        {"A\r\r", "A\n"},
        {"A\n\r", "A\n\r"},
        {"A\r\n\n", "A\n\n"},
        {std::string("A\0B\r\n", 5), std::string("A\0B\n", 4)},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(normalised(c.in), c.out) << testing::PrintToString(c.in);
        EXPECT_EQ(reference(c.in), c.out) << testing::PrintToString(c.in);
    }
}

// The one-pass version must agree with the plain rules on every chunk; the
// alphabet is small so that runs of CR and LF are common.
TEST(LineEnds, AgreesWithPlainRulesOnRandomChunks) {
    std::mt19937 random(12345);
    const char alphabet[] = {'\r', '\n', 'a', '\0'};
    for (int round = 0; round < 20000; round++) {
        std::string chunk(random() % 40, ' ');
        for (char &c : chunk) c = alphabet[random() % 4];
        ASSERT_EQ(normalised(chunk), reference(chunk))
            << testing::PrintToString(chunk);
    }
}

}  // namespace
