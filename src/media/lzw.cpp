/*
 * Turns LZW codes into pixel rows, picking up wherever the previous piece of data stopped.
 * lzw_start fills in the one-pixel strings and resets the code counters; lzw_decode then runs
 * decode with or without a value map. Each round refills the bit buffer, takes a code, writes its
 * string and may add a table entry built on the previous code. LzwDecoder carries the state
 * between calls, so lzw_start has to come first.
 */
#include "media/lzw.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// New strings start at clear_code + 2 because the clear and end codes take the two numbers
// between. With a minimum code size of 2, codes are 3 bits wide, clear is 4, end is 5, next_code
// is 6 and the limit is 8.
void reset_codes(LzwDecoder& lzw) {
  lzw.code_size = lzw.min_code_size + 1;
  lzw.code_limit = lzw.clear_code << 1;
  lzw.next_code = lzw.clear_code + 2;
  lzw.old_code = -1;
}

template <bool MAP>
inline uint8_t store(const uint8_t* map, int value) {
  if constexpr (MAP) {
    return map[value & 255];
  } else {
    return uint8_t(value);
  }
}

// Writes the `length` pixels of `code`'s string backwards, ending just
// before `end`, and returns its first pixel. The count bounds the walk, so
// even a table gone wrong cannot write outside those bytes.
template <bool MAP>
inline int expand(const LzwTables& tables, const uint8_t* map, int code, int length, uint8_t* end) {
  for (; length > 1; --length) {
    *--end = store<MAP>(map, tables.suffix[code]);
    code = tables.prefix[code];
  }
  int first = tables.suffix[code];
  *--end = store<MAP>(map, first);
  return first;
}

template <bool MAP>
int decode(LzwDecoder& lzw, const uint8_t* data, size_t length, size_t& position, LzwRows& rows) {
  LzwTables& tables = *lzw.tables;
  const uint8_t* p = data + position;
  const uint8_t* const end = data + length;
  // The loop works on local copies that are written back only at stop, so every way out has to
  // pass through that label.
  uint32_t buffer = lzw.bit_buffer;
  int count = lzw.bit_count;
  int block_left = lzw.block_left;
  int code_size = lzw.code_size;
  uint32_t mask = (1u << code_size) - 1;
  int next_code = lzw.next_code;
  int code_limit = lzw.code_limit;
  int old_code = lzw.old_code;
  int first_code = lzw.first_code;
  const int clear_code = lzw.clear_code;
  const int end_code = lzw.end_code;
  const uint8_t* const map = rows.map;
  uint8_t* row = rows.row;
  int column = rows.column;
  const int width = rows.width;
  int result;

  for (;;) {
    if (count < code_size) {
      if (block_left >= 2 && end - p >= 2) {
        // count < 12 here, so sixteen more bits always fit and always suffice.
        buffer |= (uint32_t(p[0]) | (uint32_t(p[1]) << 8)) << count;
        p += 2;
        block_left -= 2;
        count += 16;
      } else {
        // Goes byte by byte near the end of a sub-block or piece. Length bytes never enter the bit
        // buffer, and the bits of an unfinished code wait there for the next call.
        while (count < code_size) {
          if (block_left == 0) {
            if (lzw.done) {
              result = LZW_END;
              goto stop;
            }
            if (p == end) {
              result = LZW_NEED_BYTES;
              goto stop;
            }
            block_left = *p++;
            if (block_left == 0) {
              lzw.done = true;
              result = LZW_END;
              goto stop;
            }
            continue;
          }
          if (p == end) {
            result = LZW_NEED_BYTES;
            goto stop;
          }
          buffer |= uint32_t(*p++) << count;
          count += 8;
          --block_left;
        }
      }
    }

    {
      int code = int(buffer & mask);
      buffer >>= code_size;
      count -= code_size;

      if (code == clear_code) {
        code_size = lzw.min_code_size + 1;
        mask = (1u << code_size) - 1;
        code_limit = clear_code << 1;
        next_code = clear_code + 2;
        old_code = -1;
        continue;
      }
      if (code == end_code) {
        result = LZW_END;
        goto stop;
      }

      int string_length;
      if (old_code < 0) {
        // After a clear only a pixel value makes sense.
        if (code > clear_code) {
          result = LZW_END;
          goto stop;
        }
        string_length = 1;
      } else if (code < next_code) {
        string_length = tables.length[code];
      } else if (code == next_code) {
        string_length = tables.length[old_code] + 1;
      } else {
        // A code the table does not have yet: the stream is corrupt.
        result = LZW_END;
        goto stop;
      }

      // A string that fits is built right in the row. Otherwise it is built in the stack and cut
      // up: 5 pixels at column 7 of 10 become 3 here and 2 in the next row.
      const bool fits = string_length <= width - column;
      uint8_t* string_end = fits ? row + column + string_length : tables.stack + string_length;
      // With a minimum code size of 2, codes 1 and 6 right after a clear lead here: old_code is 1,
      // the length is 1 + 1, and pixels 1, 1 are written before entry 6 exists.
      if (code == next_code) {
        // The string of the previous code followed by its own first pixel.
        *--string_end = store<MAP>(map, first_code);
        first_code = expand<MAP>(tables, map, old_code, string_length - 1, string_end);
      } else {
        first_code = expand<MAP>(tables, map, code, string_length, string_end);
      }

      // The first code after a clear has no predecessor, so it adds nothing. A full table stays in
      // use unchanged until a clear code.
      if (old_code >= 0 && next_code < LZW_MAX_CODES) {
        tables.prefix[next_code] = uint16_t(old_code);
        tables.suffix[next_code] = uint8_t(first_code);
        tables.length[next_code] = uint16_t(tables.length[old_code] + 1);
        ++next_code;
        // Codes widen once next_code needs another bit: storing entry 7 makes it 8, so the limit
        // goes to 16 and the width from 3 to 4. At 4096 the width stays 12.
        if (next_code >= code_limit && code_limit < LZW_MAX_CODES) {
          code_limit <<= 1;
          ++code_size;
          mask = (1u << code_size) - 1;
        }
      }
      old_code = code;

      if (fits) {
        column += string_length;
        if (column == width) {
          row = rows.next_row(rows.context);
          column = 0;
          if (!row) {
            result = LZW_ROWS_FULL;
            goto stop;
          }
        }
      } else {
        const uint8_t* source = tables.stack;
        int left = string_length;
        while (left > 0) {
          int n = std::min(left, width - column);
          std::memcpy(row + column, source, size_t(n));
          column += n;
          source += n;
          left -= n;
          if (column == width) {
            row = rows.next_row(rows.context);
            column = 0;
            if (!row) {
              result = LZW_ROWS_FULL;
              goto stop;
            }
          }
        }
      }
    }
  }

stop:
  position = size_t(p - data);
  lzw.bit_buffer = buffer;
  lzw.bit_count = count;
  lzw.block_left = block_left;
  lzw.code_size = code_size;
  lzw.next_code = next_code;
  lzw.code_limit = code_limit;
  lzw.old_code = old_code;
  lzw.first_code = first_code;
  rows.row = row;
  rows.column = column;
  // Only a lack of bytes can be resumed; after any other result lzw_decode answers LZW_END until
  // lzw_start runs again.
  if (result != LZW_NEED_BYTES) lzw.ended = true;
  return result;
}

}  // namespace

bool lzw_start(LzwDecoder& lzw, int min_code_size) {
  lzw.bit_buffer = 0;
  lzw.bit_count = 0;
  lzw.block_left = 0;
  lzw.done = false;
  lzw.ended = false;
  lzw.first_code = 0;
  // A size out of range still returns true, as false means lack of memory; the ended flag makes
  // the stream yield no pixels.
  if (min_code_size < 0 || min_code_size > LZW_MAX_MIN_CODE_SIZE) {
    lzw.ended = true;
    return true;
  }
  if (!lzw.tables) lzw.tables.reset(new (std::nothrow) LzwTables);
  if (!lzw.tables) return false;
  lzw.min_code_size = min_code_size;
  lzw.clear_code = 1 << min_code_size;
  lzw.end_code = lzw.clear_code + 1;
  // Only pixel values need filling in: later entries are written before next_code lets a code
  // refer to them.
  for (int i = 0; i < lzw.clear_code; ++i) {
    lzw.tables->prefix[i] = 0;
    lzw.tables->suffix[i] = uint8_t(i);
    lzw.tables->length[i] = 1;
  }
  reset_codes(lzw);
  return true;
}

void lzw_release(LzwDecoder& lzw) {
  lzw.tables.reset();
  lzw.ended = true;
}

int lzw_decode(LzwDecoder& lzw, const uint8_t* data, size_t length, size_t& position, LzwRows& rows) {
  if (lzw.ended || !lzw.tables || !rows.row || rows.width <= 0) return LZW_END;
  return rows.map ? decode<true>(lzw, data, length, position, rows)
                  : decode<false>(lzw, data, length, position, rows);
}
