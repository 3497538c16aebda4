#include "line_ends.h"

#include <string.h>

// Device text is mostly long runs without a CR, with a line end now and
// then; some devices send CRs every few bytes.  So the work skips plain
// runs with memchr and moves them down as blocks; after each line end it
// steps a machine word at a time, without a branch on the data (where CRs
// are dense they come too irregularly for a branch predictor to learn),
// until a word holds no CR.  The chunk's last byte is left to a byte step:
// it never begins a line end, since a CR there may have its LF in the next
// chunk.

// The word steps take the first byte in memory as a word's low byte.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "normalise_line_ends assumes a little-endian machine"
#endif

typedef size_t Word;
enum { WORD_BYTES = sizeof(Word), WORD_BITS = 8 * sizeof(Word) };
static const Word LOW_BITS = (Word)-1 / 0xff;  // 0x01 in every byte
static const Word HIGH_BITS = LOW_BITS * 0x80;
static const unsigned char CR_TO_LF = '\r' ^ '\n';

struct LineEndWork {
    char *chunk;
    size_t in;   // next byte to read
    size_t out;  // where the next byte that stays goes; never past `in`
    // 1 when the byte before `in` was a CR: a CR or an LF there belongs to
    // the line end that CR began, and is dropped.
    unsigned after_cr;
};

static Word load_word(const char *at) {
    Word word;
    memcpy(&word, at, sizeof word);
    return word;
}

static void store_word(char *at, Word word) { memcpy(at, &word, sizeof word); }

// The top bit of each byte of `word` that equals `byte`; no carry runs
// from one byte into the next, so there are no false hits.
static Word bytes_equal(Word word, unsigned char byte) {
    Word diff = word ^ (LOW_BITS * byte);
    return ~(((diff & ~HIGH_BITS) + ~HIGH_BITS) | diff) & HIGH_BITS;
}

// Writes the bytes of `word` whose top bit is set in `kept` one after the
// other.  Each byte goes to the place given by the number of kept bytes
// before it, so no store waits for the one before; a dropped byte lands
// where the next byte that stays goes, and is overwritten by it.
static void write_kept(LineEndWork *work, Word word, Word kept) {
    Word counts = (kept >> 7) * LOW_BITS;  // byte k: kept bytes up to k
    Word before = counts << 8;
    char *to = work->chunk + work->out;
    for (unsigned k = 0; k < WORD_BYTES; k++)
        to[(unsigned char)(before >> (8 * k))] = (char)(word >> (8 * k));
    work->out += (size_t)(counts >> (WORD_BITS - 8));
}

// One word's line ends; returns non-zero if the word held a CR.
static int step_word(LineEndWork *work) {
    Word word = load_word(work->chunk + work->in);
    Word cr = bytes_equal(word, '\r');
    Word after_cr = (cr << 8) | ((Word)work->after_cr << 7);
    Word dropped = after_cr & (cr | bytes_equal(word, '\n'));
    // A CR that begins a line end becomes LF.
    word ^= ((cr & ~dropped) >> 7) * CR_TO_LF;
    work->after_cr = (unsigned)(cr >> (WORD_BITS - 1));
    work->in += WORD_BYTES;
    if (dropped == 0) {
        store_word(work->chunk + work->out, word);
        work->out += WORD_BYTES;
    } else {
        write_kept(work, word, ~dropped & HIGH_BITS);
    }
    return cr != 0;
}

// The same for one byte.
static void step_byte(LineEndWork *work) {
    unsigned char c = (unsigned char)work->chunk[work->in++];
    unsigned is_cr = c == '\r';
    unsigned dropped = work->after_cr & (is_cr | (c == '\n'));
    unsigned begins_line_end = is_cr & (work->after_cr ^ 1);
    work->chunk[work->out] = (char)(c ^ (begins_line_end * CR_TO_LF));
    work->out += 1 - dropped;
    work->after_cr = is_cr;
}

// Moves the bytes up to `end`, which hold no CR, down as one block.
static void move_plain(LineEndWork *work, size_t end) {
    size_t count = end - work->in;
    if (work->out != work->in)
        memmove(work->chunk + work->out, work->chunk + work->in, count);
    work->in = end;
    work->out += count;
}

// At a CR that begins a line end: an LF goes out for it, and the CRs after
// it and one LF after those are passed over.  The byte after them is
// neither CR nor LF, so it is not part of this line end.
static void end_line(LineEndWork *work, size_t length) {
    const char *chunk = work->chunk;
    size_t in = work->in + 1;
    while (in < length && chunk[in] == '\r') in++;
    if (in < length && chunk[in] == '\n') in++;
    work->chunk[work->out++] = '\n';
    work->in = in;
    work->after_cr = 0;
}

// Steps whole words, up to the last byte, for as long as they hold a CR;
// returns non-zero if it stopped at a word without one.
static int step_words(LineEndWork *work, size_t last) {
    while (work->in + WORD_BYTES <= last)
        if (!step_word(work)) return 1;
    return 0;
}

size_t normalise_line_ends(char *chunk, size_t length) {
    if (length < 2) return length;
    size_t last = length - 1;
    const char *cr = (const char *)memchr(chunk, '\r', last);
    if (cr == 0) return length;
    LineEndWork work = {chunk, (size_t)(cr - chunk), (size_t)(cr - chunk), 0};
    // A line end alone in its stretch of text takes the branches of
    // end_line, which a run of lines ending alike makes predictable; the
    // words after it show whether more CRs follow closely.
    for (;;) {
        end_line(&work, length);
        if (!step_words(&work, last)) break;
        cr = (const char *)memchr(chunk + work.in, '\r', last - work.in);
        move_plain(&work, cr ? (size_t)(cr - chunk) : last);
        if (cr == 0) break;
    }
    while (work.in < last) step_byte(&work);
    if (work.in == last) {
        unsigned char c = (unsigned char)chunk[last];
        if (!(work.after_cr && (c == '\r' || c == '\n'))) chunk[work.out++] = (char)c;
    }
    return work.out;
}
