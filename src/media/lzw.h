#pragma once
// Expansion of GIF image data (variable-width LZW codes packed into data
// sub-blocks). The decoder reads straight from the bytes of each piece as it
// arrives and keeps its whole state between pieces, so a piece may end
// anywhere: inside a code, on a sub-block length, or between blocks.
// Decoded pixels are written a row at a time into rows the caller supplies.
#include <cstddef>
#include <cstdint>
#include <memory>

constexpr int LZW_MAX_CODES = 4096;
constexpr int LZW_MAX_CODE_SIZE = 12;
// Minimum code sizes above this leave no room for codes in 12 bits.
constexpr int LZW_MAX_MIN_CODE_SIZE = 11;

// Results of lzw_decode.
constexpr int LZW_NEED_BYTES = -1;  // the piece is used up; call again with the next
constexpr int LZW_END = -2;         // no more pixels will ever come
constexpr int LZW_ROWS_FULL = 1;    // the row sink said the picture is complete

struct LzwTables {
  uint16_t prefix[LZW_MAX_CODES];
  uint16_t length[LZW_MAX_CODES];  // pixels in the string of each code
  uint8_t suffix[LZW_MAX_CODES];
  uint8_t stack[LZW_MAX_CODES];  // a string that does not fit in the current row
};

// Where decoded pixels go. `row` has room for `width` bytes; when it is
// full, `next_row` is called for the next one and returns null once the
// picture is complete. When `map` is set, each value v is stored as map[v].
struct LzwRows {
  uint8_t* row = nullptr;
  int column = 0;
  int width = 0;
  const uint8_t* map = nullptr;
  uint8_t* (*next_row)(void* context) = nullptr;
  void* context = nullptr;
};

struct LzwDecoder {
  // Bits read but not yet used, least significant first.
  uint32_t bit_buffer = 0;
  int bit_count = 0;
  // Bytes left in the current data sub-block; 0 means a length byte is next.
  int block_left = 0;
  // The data terminator (a zero-length sub-block) has been read.
  bool done = false;
  // No more pixels: end code, terminator, or a code that makes no sense.
  bool ended = false;
  int code_size = 0;
  int min_code_size = 0;
  int clear_code = 0;
  int end_code = 0;
  int next_code = 0;
  int code_limit = 0;
  // First pixel of the last string, and the last code (-1 right after a clear).
  int first_code = 0;
  int old_code = -1;
  std::unique_ptr<LzwTables> tables;
};

// Sets up for a new stream with the file's minimum code size (0 to
// LZW_MAX_MIN_CODE_SIZE). Returns false when the tables cannot be had.
bool lzw_start(LzwDecoder& lzw, int min_code_size);
// Frees the tables; the decoder then only says LZW_END.
void lzw_release(LzwDecoder& lzw);
// Decodes from data[position..length) into `rows` until the bytes run out
// (LZW_NEED_BYTES), the stream ends or turns out corrupt (LZW_END: a code
// beyond the table, a first code that is no pixel, the end code or the
// terminator), or the rows are full (LZW_ROWS_FULL). `position` and `rows`
// are updated to where it stopped.
int lzw_decode(LzwDecoder& lzw, const uint8_t* data, size_t length, size_t& position, LzwRows& rows);
