// The one-pass line-end work against the step-by-step model, on full
// 4095-byte chunks such as one read delivers.  Each iteration copies the
// next chunk of a 1 MB stream into the work buffer first, for both, since
// the work is in place; the chunks differ, so that the branch predictor
// cannot learn one chunk by heart.  The floors are what any line-end work
// must at least do on the same text, measured in the same run: for plain
// text the copy and a search for the chunk's first CR; for text with CRs
// the copy and every CR dropped in place, by whichever of two simple ways
// is faster on that text (a search for each CR and a move of the text
// after it, or a branch-free pass over every byte).  Dropping CRs is less
// than the real rule, which also turns a lone CR into LF and merges runs.
#include <benchmark/benchmark.h>

#include <string.h>

#include <random>
#include <string>

#include "line_ends.h"
#include "models/line_ends_model.h"

namespace {

enum { CHUNK = 4095, CHUNKS = 256 };

// Lines of 72 printable characters ended by LF alone: nothing to change.
std::string plain_stream() {
    std::string stream;
    for (int i = 0; stream.size() < CHUNK * CHUNKS; i++)
        stream.push_back(i % 73 == 72 ? '\n' : (char)('!' + i % 73));
    return stream;
}

// The same lines ended by CR LF, as most devices send them: a line end
// every 74 bytes.
std::string crlf_stream() {
    std::string stream;
    for (int i = 0; stream.size() < CHUNK * CHUNKS; i++) {
        stream.push_back((char)('!' + i % 72));
        if (i % 72 == 71) stream += "\r\n";
    }
    stream.resize(CHUNK * CHUNKS);
    return stream;
}

// Short lines with every kind of line end: CR LF, lone CR, CR runs, LF CR.
std::string cr_heavy_stream() {
    static const char *const pieces[] = {"ok\r\n", "\r", "ab\r\r\n", "x\r",
                                         "\r\r\r", "\n\r", "line\r\n\n"};
    std::mt19937 random(4095);
    std::string stream;
    while (stream.size() < CHUNK * CHUNKS) stream += pieces[random() % 7];
    stream.resize(CHUNK * CHUNKS);
    return stream;
}

template <size_t (*work)(char *, size_t)>
void run(benchmark::State &state, const std::string &stream) {
    char buffer[CHUNK + 1];
    size_t next = 0;
    for (auto _ : state) {
        memcpy(buffer, stream.data() + next * CHUNK, CHUNK);
        next = (next + 1) % CHUNKS;
        buffer[CHUNK] = 0;
        benchmark::DoNotOptimize(work(buffer, CHUNK));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * CHUNK);
}

// What plain text costs at the least: the copy in run() and one memchr.
size_t find_first_cr(char *text, size_t length) {
    return (size_t)(memchr(text, '\r', length) != nullptr) + length;
}

// What text with CRs costs at the least: each CR found and dropped, the
// rest moved up behind what stays.
size_t drop_crs(char *text, size_t length) {
    char *end = text + length;
    char *out = (char *)memchr(text, '\r', length);
    if (out == nullptr) return length;
    for (char *in = out + 1; in < end;) {
        char *cr = (char *)memchr(in, '\r', (size_t)(end - in));
        char *stop = cr ? cr : end;
        memmove(out, in, (size_t)(stop - in));
        out += stop - in;
        in = stop + 1;
    }
    return (size_t)(out - text);
}

// The same for CRs close together: every byte stored, the count moved on
// past all but a CR, with no branch to mispredict.
size_t drop_crs_bytewise(char *text, size_t length) {
    size_t out = 0;
    for (size_t in = 0; in < length; in++) {
        char c = text[in];
        text[out] = c;
        out += c != '\r';
    }
    return out;
}

void floor_plain(benchmark::State &s) { run<find_first_cr>(s, plain_stream()); }
void drop_bytewise_crlf(benchmark::State &s) { run<drop_crs_bytewise>(s, crlf_stream()); }
void drop_bytewise_cr_heavy(benchmark::State &s) { run<drop_crs_bytewise>(s, cr_heavy_stream()); }
void drop_searched_crlf(benchmark::State &s) { run<drop_crs>(s, crlf_stream()); }
void drop_searched_cr_heavy(benchmark::State &s) { run<drop_crs>(s, cr_heavy_stream()); }
void one_pass_plain(benchmark::State &s) { run<normalise_line_ends>(s, plain_stream()); }
void model_plain(benchmark::State &s) { run<model_line_ends>(s, plain_stream()); }
void one_pass_crlf(benchmark::State &s) { run<normalise_line_ends>(s, crlf_stream()); }
void model_crlf(benchmark::State &s) { run<model_line_ends>(s, crlf_stream()); }
void one_pass_cr_heavy(benchmark::State &s) { run<normalise_line_ends>(s, cr_heavy_stream()); }
void model_cr_heavy(benchmark::State &s) { run<model_line_ends>(s, cr_heavy_stream()); }

}  // namespace

BENCHMARK(floor_plain);
BENCHMARK(one_pass_plain);
BENCHMARK(model_plain);
BENCHMARK(drop_searched_crlf);
BENCHMARK(drop_bytewise_crlf);
BENCHMARK(one_pass_crlf);
BENCHMARK(model_crlf);
BENCHMARK(drop_searched_cr_heavy);
BENCHMARK(drop_bytewise_cr_heavy);
BENCHMARK(one_pass_cr_heavy);
BENCHMARK(model_cr_heavy);
BENCHMARK_MAIN();
