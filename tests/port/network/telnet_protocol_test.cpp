// The telnet protocol of the network ports, fed bytes without a socket.
#include "telnet_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Short names let the byte lists below read as they go over the wire. Option numbers stay as plain
// digits: 0 is binary, 3 suppress go-ahead, 44 the com port.
const unsigned char IAC = TELNET_IAC, SB = TELNET_SB, SE = TELNET_SE,
                    WILL = TELNET_WILL, WONT = TELNET_WONT, DO = TELNET_DO,
                    DONT = TELNET_DONT;

Bytes request_bytes(const TelnetRequest &request) {
    return Bytes(request.bytes, request.bytes + request.length);
}

// Taking the answer also empties it, so a second call returns only what the reader has answered
// since. The tests that check for silence depend on this.
Bytes answer_of(TelnetReader *reader) {
    Bytes answer(reader->answer, reader->answer + reader->answer_length);
    reader->answer_length = 0;
    return answer;
}

std::string take(TelnetReader *reader, const Bytes &bytes) {
    // The size assumes that data never outgrows the bytes it came in. The extra byte keeps the
    // buffer non-empty even for empty input.
    Bytes data(bytes.size() + 1);
    size_t kept = telnet_take(reader, bytes.data(), bytes.size(), data.data());
    // Built from a range and not from a C string, so that NUL bytes in the data survive the
    // comparison.
    return std::string(data.begin(), data.begin() + (long)kept);
}

// A reader that has asked for its options and been granted them all.
TelnetReader opened_reader() {
    TelnetReader reader;
    TelnetRequest opening;
    telnet_reader_start(&reader);
    telnet_ask_options(&reader, &opening);
    // DO 0 lets us send binary, WILL 0 says that the server will, and DO 44 accepts the com port.
    // Option 3 goes unanswered here; the refusal cases below settle without it too.
    take(&reader, {IAC, DO, 0, IAC, WILL, 0, IAC, DO, 44});
    // Thrown away so that a test starts with no answer pending.
    answer_of(&reader);
    return reader;
}

TEST(TelnetOptions, OpeningAsksBinarySuppressGoAheadAndComPort) {
    TelnetReader reader;
    TelnetRequest opening;
    telnet_reader_start(&reader);
    telnet_ask_options(&reader, &opening);
    // Binary and suppress go-ahead are asked for in both directions, as WILL for our side and DO
    // for the server's. The com port needs only our WILL.
    EXPECT_EQ(request_bytes(opening),
              (Bytes{IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3,
                     IAC, WILL, 44}));
    // Asking settles nothing by itself; the server has to reply first.
    EXPECT_FALSE(telnet_options_settled(&reader));
}

// ser2net's own opening crosses ours: its DO and WILL answer what we
// asked (no word back), its ECHO is refused, and nothing loops.
TEST(TelnetOptions, ServerOpeningThatCrossesOursSettlesThem) {
    TelnetReader reader;
    TelnetRequest opening;
    telnet_reader_start(&reader);
    telnet_ask_options(&reader, &opening);
    std::string data = take(&reader, {IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 1,
                                      IAC, DONT, 1, IAC, DO, 0, IAC, WILL, 0,
                                      IAC, DO, 44});
    EXPECT_EQ(data, "");
    EXPECT_TRUE(telnet_options_settled(&reader));
    EXPECT_TRUE(telnet_com_port_accepted(&reader));
    EXPECT_TRUE(telnet_sends_binary(&reader));
    EXPECT_TRUE(telnet_receives_binary(&reader));
    // Only WILL 1 offers something we did not ask for, so it alone is refused. The server's DONT 1
    // is about an option already off on our side and changes nothing.
    EXPECT_EQ(answer_of(&reader), (Bytes{IAC, DONT, 1}));
    // A second DO of an option that is on needs no answer.
    take(&reader, {IAC, DO, 3});
    EXPECT_EQ(answer_of(&reader), Bytes{});
}

TEST(TelnetOptions, RefusalsAreNotedAndAnsweredOnlyWhenTheyChangeSomething) {
    // `server` is what arrives after our opening, `answer` all that may go back. A refusal of
    // something just asked is itself a reply and gets none, but DONT 0 after binary was granted
    // turns off a working option and is answered with WONT 0. Settling needs a word on option 44,
    // though a refusal will do: "com port refused" is settled, "no answer to com port" is not.
    struct Case {
        const char *what;
        Bytes server;
        Bytes answer;
        bool settled, com_port, sends_binary, receives_binary;
    } cases[] = {
        {"binary refused both ways",
         {IAC, DONT, 0, IAC, WONT, 0, IAC, DO, 44}, {}, true, true, false, false},
        {"com port refused", {IAC, DO, 0, IAC, WILL, 0, IAC, DONT, 44}, {},
         true, false, true, true},
        {"no answer to com port", {IAC, DO, 0, IAC, WILL, 0}, {}, false,
         false, true, true},
        {"binary granted, then taken back",
         {IAC, DO, 0, IAC, WILL, 0, IAC, DO, 44, IAC, DONT, 0, IAC, WONT, 0},
         {IAC, WONT, 0, IAC, DONT, 0}, true, true, false, false},
        {"unknown options refused",
         {IAC, DO, 24, IAC, WILL, 31, IAC, DONT, 24, IAC, WONT, 31},
         {IAC, WONT, 24, IAC, DONT, 31}, false, false, false, false},
    };
    for (const Case &c : cases) {
        // A fresh reader for each case, since option states and pending answers live in it.
        TelnetReader reader;
        TelnetRequest opening;
        telnet_reader_start(&reader);
        telnet_ask_options(&reader, &opening);
        take(&reader, c.server);
        EXPECT_EQ(answer_of(&reader), c.answer) << c.what;
        EXPECT_EQ(telnet_options_settled(&reader) != 0, c.settled) << c.what;
        EXPECT_EQ(telnet_com_port_accepted(&reader) != 0, c.com_port) << c.what;
        EXPECT_EQ(telnet_sends_binary(&reader) != 0, c.sends_binary) << c.what;
        EXPECT_EQ(telnet_receives_binary(&reader) != 0, c.receives_binary)
            << c.what;
    }
}

TEST(TelnetData, CommandsAreTakenOutOfTheData) {
    // The expected data is given with its length where it holds a NUL, which would otherwise end
    // the string early. "\xff" and "b" are separate literals because b is a hex digit and would be
    // read as part of the escape.
    struct Case {
        const char *what;
        Bytes server;
        std::string data;
    } cases[] = {
        {"plain", {'O', 'K', '\r', '\n'}, "OK\r\n"},
        {"doubled IAC is one 0xFF", {'a', IAC, IAC, 'b'}, "a\xff" "b"},
        {"NUL after CR is data in binary", {'\r', 0, 'x'}, std::string("\r\0x", 3)},
        {"zero bytes kept", {0, 0}, std::string("\0\0", 2)},
        {"NOP and GA vanish", {'a', IAC, 241, 'b', IAC, 249}, "ab"},
        {"negotiation in mid-data", {'a', IAC, DO, 3, 'b'}, "ab"},
        {"subnegotiation in mid-data",
         {'a', IAC, SB, 44, 107, 0x30, IAC, SE, 'b'}, "ab"},
        {"IAC IAC inside a subnegotiation",
         {IAC, SB, 44, 101, 0, 0, IAC, IAC, 0, IAC, SE, 'z'}, "z"},
    };
    for (const Case &c : cases) {
        // Binary is on in both directions here, which is why the NUL after a CR counts as data.
        // The test with binary refused shows the opposite.
        TelnetReader reader = opened_reader();
        EXPECT_EQ(take(&reader, c.server), c.data) << c.what;
    }
}

// Each byte fed alone: a command or an escape split between reads.
TEST(TelnetData, SplitAnywhere) {
    Bytes server = {'a', IAC, IAC, IAC, SB, 44, 101, 0, 0, 0x25, IAC,
                    SE, '\r', 0, IAC, WILL, 3, 'b'};
    TelnetReader reader = opened_reader();
    std::string data;
    // Every byte is a call of its own, so a half-read command, a lone IAC or an open
    // subnegotiation has to be remembered in the reader between calls.
    for (unsigned char byte : server) data += take(&reader, {byte});
    EXPECT_EQ(data, std::string("a\xff\r\0b", 5));
    // The reply counts once, when it is complete, however many reads it was spread over.
    EXPECT_EQ(reader.replies[COM_SET_BAUDRATE].count, 1u);
    EXPECT_EQ(reply_rate(&reader.replies[COM_SET_BAUDRATE]), 0x25u);
}

TEST(TelnetData, ServerOutOfBinaryDropsTheNulAfterACrOnly) {
    TelnetReader reader;
    TelnetRequest opening;
    telnet_reader_start(&reader);
    telnet_ask_options(&reader, &opening);
    // WONT 0 is the part that matters for reading: the server will not send binary, so a bare CR
    // comes as CR NUL.
    take(&reader, {IAC, DONT, 0, IAC, WONT, 0, IAC, DO, 44});
    // Nine bytes in, eight out: only the NUL right after the first CR goes, while the one after
    // the LF stays. The last CR is handed over at once and not held back until its successor is
    // known.
    EXPECT_EQ(take(&reader, {'O', 'K', '\r', 0, '\r', '\n', 0, 'x', '\r'}),
              std::string("OK\r\r\n\0x\r", 8));
    // The NUL that belongs to a CR can come in the next read.
    EXPECT_EQ(take(&reader, {0, 'y'}), "y");
}

TEST(TelnetEscape, IacDoubledAndCrStuffedOutOfBinary) {
    const std::string text("A\xff\r\0B", 5);
    const unsigned char *bytes = (const unsigned char *)text.data();
    // Every byte grows to two at most, so five bytes of text need no more than ten.
    unsigned char out[16];
    size_t length = telnet_escape(bytes, text.size(), 1, out);
    EXPECT_EQ(Bytes(out, out + length), (Bytes{'A', IAC, IAC, '\r', 0, 'B'}));
    // With binary off, the CR gets a stuffed NUL and the text's own NUL follows it, hence two
    // zeros in a row. The 0xFF is doubled in either mode.
    length = telnet_escape(bytes, text.size(), 0, out);
    EXPECT_EQ(Bytes(out, out + length),
              (Bytes{'A', IAC, IAC, '\r', 0, 0, 'B'}));
}

// Frames a command and its value as a subnegotiation, used both for expected requests and for
// replies played by the server. A 0xFF in the value is doubled, or it would read as the start of a
// command. Speed 9600 becomes IAC SB 44 1, then 0 0 0x25 0x80, then IAC SE.
Bytes com_port(unsigned char command, Bytes value) {
    Bytes bytes = {IAC, SB, 44, command};
    for (unsigned char byte : value) {
        bytes.push_back(byte);
        if (byte == IAC) bytes.push_back(IAC);
    }
    bytes.push_back(IAC);
    bytes.push_back(SE);
    return bytes;
}

TEST(ComPortRequests, EachAsTheProtocolSpellsIt) {
    TelnetRequest r;
    struct Case {
        const char *what;
        bool built;
        Bytes bytes;
    };
    std::vector<Case> cases;
    // Reads `r` through the capture, so the request has to be built before the body runs. A
    // builder called in the argument list is in time, as arguments are evaluated first.
    auto add = [&](const char *what, bool built, Bytes bytes) {
        cases.push_back({what, built, built ? request_bytes(r) : Bytes{}});
        cases.back().built = built;
        EXPECT_EQ(cases.back().bytes, built ? bytes : Bytes{}) << what;
    };
    request_baud_rate(&r, 9600);
    add("speed 9600", true, com_port(1, {0, 0, 0x25, 0x80}));
    request_baud_rate(&r, 0xFF00FF);  // an IAC in the value is doubled
    // The rate is sent high byte first as 00 FF 00 FF, which takes six bytes on the wire: 00 FF FF
    // 00 FF FF.
    add("speed with 0xFF bytes", true, com_port(1, {0, 0xFF, 0, 0xFF}));
    for (int bits : {5, 8}) {
        add("data size", request_data_size(&r, bits) != 0,
            com_port(2, {(unsigned char)bits}));
    }
    // Sizes just outside 5 to 8 are refused with 0.
    EXPECT_EQ(request_data_size(&r, 4), 0);
    EXPECT_EQ(request_data_size(&r, 9), 0);
    // The order matters: a letter's place plus one is its value on the wire, so N is 1, E is 3 and
    // S is 5.
    const char parities[] = "NOEMS";
    for (int i = 0; i < 5; i++) {
        add("parity", request_parity(&r, parities[i]) != 0,
            com_port(3, {(unsigned char)(i + 1)}));
    }
    EXPECT_EQ(request_parity(&r, 'X'), 0);
    // A zero character is refused like an unknown letter and is not taken to mean no parity.
    EXPECT_EQ(request_parity(&r, 0), 0);
    add("stop 1", request_stop_size(&r, 1) != 0, com_port(4, {1}));
    add("stop 2", request_stop_size(&r, 2) != 0, com_port(4, {2}));
    EXPECT_EQ(request_stop_size(&r, 3), 0);
    // Both directions go through command 5 with values of their own, so one flow setting takes two
    // requests.
    struct { ComPortFlow flow; unsigned char out, in; } flows[] = {
        {COM_FLOW_NONE, 1, 14}, {COM_FLOW_XONXOFF, 2, 15}, {COM_FLOW_RTSCTS, 3, 16}};
    for (const auto &f : flows) {
        request_outbound_flow(&r, f.flow);
        add("outbound flow", true, com_port(5, {f.out}));
        request_inbound_flow(&r, f.flow);
        add("inbound flow", true, com_port(5, {f.in}));
    }
    // The three switched lines share a signature, with 1 for on and 0 for off, and also travel as
    // values of command 5.
    struct { void (*build)(TelnetRequest *, int); unsigned char on, off; } lines[] = {
        {request_dtr, 8, 9}, {request_rts, 11, 12}, {request_break, 5, 6}};
    for (const auto &l : lines) {
        l.build(&r, 1);
        add("line on", true, com_port(5, {l.on}));
        l.build(&r, 0);
        add("line off", true, com_port(5, {l.off}));
    }
    request_dtr_state(&r);
    add("DTR state", true, com_port(5, {7}));
    request_purge(&r, PURGE_BOTH);
    add("purge", true, com_port(12, {3}));
    request_modem_state_mask(&r, 0xB0);
    add("modem mask", true, com_port(11, {0xB0}));
    request_line_state_mask(&r, 0);
    add("line mask", true, com_port(10, {0}));
}

TEST(ComPortReplies, AgreeOnlyWhenTheServerSaysWhatWasAsked) {
    // A reply's command is the request's plus 100, so a speed (1) is answered by 101. Asking for
    // rate 0 only queries, so 0x0001C200 (115200) agrees; asking for 250000 and hearing 0x2580
    // (9600) does not.
    struct Case {
        const char *what;
        void (*build)(TelnetRequest *);
        Bytes reply;  // what follows IAC SB 44
        bool agrees;
    } cases[] = {
        {"speed echoed", [](TelnetRequest *r) { request_baud_rate(r, 9600); },
         {101, 0, 0, 0x25, 0x80}, true},
        {"speed changed", [](TelnetRequest *r) { request_baud_rate(r, 250000); },
         {101, 0, 0, 0x25, 0x80}, false},
        {"speed asked, any answer",
         [](TelnetRequest *r) { request_baud_rate(r, 0); },
         {101, 0, 1, 0xC2, 0}, true},
        {"parity echoed", [](TelnetRequest *r) { request_parity(r, 'E'); },
         {103, 3}, true},
        {"parity other", [](TelnetRequest *r) { request_parity(r, 'E'); },
         {103, 1}, false},
        {"DTR echoed", [](TelnetRequest *r) { request_dtr(r, 0); }, {105, 9},
         true},
        {"short reply", [](TelnetRequest *r) { request_baud_rate(r, 9600); },
         {101, 0x25, 0x80}, false},
    };
    for (const Case &c : cases) {
        TelnetReader reader = opened_reader();
        TelnetRequest request;
        c.build(&request);
        // Framed by hand because `reply` already starts with its command byte. Nothing is doubled
        // here, so a case must not contain 0xFF.
        Bytes reply = {IAC, SB, 44};
        reply.insert(reply.end(), c.reply.begin(), c.reply.end());
        reply.insert(reply.end(), {IAC, SE});
        take(&reader, reply);
        const ComPortReply *got = reply_to(&reader, &request);
        // The short reply is counted as well: it arrived, but two bytes are no full rate, so it
        // fails to agree. Stopping here keeps the next check from judging a reply that never came.
        ASSERT_EQ(got->count, 1u) << c.what;
        EXPECT_EQ(reply_agrees(&request, got) != 0, c.agrees) << c.what;
    }
}

// SET-CONTROL's replies name the part of the line they are about: the
// answers to DTR and RTS asked at once, in one read, are each their own,
// and a reply about another part answers neither.
TEST(ComPortReplies, ControlRepliesAreKeptByThePartOfTheLine) {
    TelnetRequest dtr, rts, inbound;
    request_dtr(&dtr, 1);
    request_rts(&rts, 1);
    request_inbound_flow(&inbound, COM_FLOW_XONXOFF);
    TelnetReader reader = opened_reader();
    // 9 reports DTR off although on was asked, and 11 reports RTS on. With one slot for the whole
    // command, the second reply would overwrite the first and the refusal of DTR would be lost.
    Bytes both = com_port(105, {9});
    Bytes rts_reply = com_port(105, {11});
    both.insert(both.end(), rts_reply.begin(), rts_reply.end());
    take(&reader, both);
    EXPECT_EQ(reply_to(&reader, &dtr)->count, 1u);
    EXPECT_FALSE(reply_agrees(&dtr, reply_to(&reader, &dtr)));  // DTR is off
    EXPECT_EQ(reply_to(&reader, &rts)->count, 1u);
    EXPECT_TRUE(reply_agrees(&rts, reply_to(&reader, &rts)));
    EXPECT_EQ(reply_to(&reader, &inbound)->count, 0u);
    // ser2net answers inbound XON/XOFF with inbound hardware: still the
    // inbound part's reply.
    take(&reader, com_port(105, {16}));
    EXPECT_EQ(reply_to(&reader, &inbound)->count, 1u);
    // The inbound reply leaves the RTS count at one, so a later reply about another part cannot
    // pass for a new answer.
    EXPECT_EQ(reply_to(&reader, &rts)->count, 1u);
}

// A reply knows how much data came before it, so that the data after it
// in the same read can be told from what came before.
TEST(ComPortReplies, ReplyNotesTheDataBeforeIt) {
    TelnetReader reader = opened_reader();
    Bytes segment = {'o', 'l', IAC, IAC};
    Bytes purged = com_port(112, {3});
    segment.insert(segment.end(), purged.begin(), purged.end());
    segment.insert(segment.end(), {'n', 'e', 'w'});
    EXPECT_EQ(take(&reader, segment), "ol\xff" "new");
    // The doubled IAC counts as the single data byte it stands for: o, l and 0xFF make 3. The
    // reply's own bytes are not counted, so "new" brings the total to 6.
    EXPECT_EQ(reader.replies[COM_PURGE_DATA].data_seen, 3u);
    EXPECT_EQ(reader.data_seen, 6u);
}

TEST(ComPortReplies, ModemStateNotificationIsKept) {
    TelnetReader reader = opened_reader();
    // -1 lies outside the range of a byte and so means that no notification has come yet, which a
    // state of 0 could not say.
    EXPECT_EQ(reader.modem_state, -1);
    take(&reader, {IAC, SB, 44, 107, 0xB0, IAC, SE});
    EXPECT_EQ(reader.modem_state, 0xB0);
    // The later notification replaces the earlier one. Merging the bits would leave 0xB0 as it
    // was, since 0xB0 | 0x20 is still 0xB0.
    take(&reader, {IAC, SB, 44, 107, 0x20, IAC, SE});
    EXPECT_EQ(reader.modem_state & MODEM_CTS, 0);
}

}  // namespace
