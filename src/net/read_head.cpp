/*
 * Reads a response head in a loop: push_fill pushes a step that fills the current block, then
 * state 3 judges what arrived, hands the new bytes to head_complete and either finishes or asks
 * for more. The match counters, byte total and deadline live in the HeadRequest, so they carry
 * over from fill to fill and from block to block. Body bytes that arrive together with the end of
 * the head stay in the chain.
 */
#include "net/read_head.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/prefs.h"
#include "core/runtime.h"
#include "core/strings.h"
#include "net/socket_api.h"
#include "net/socket_internal.h"
#include "platform/timer.h"
#include "resources/strings.h"
#include "net/connect.h"
#include "net/wait_table.h"

namespace {

void push_fill(HeadRequest* r, bool append) {
  auto* f = new FillBlockRequest;
  f->block = r->filling;
  f->result = &r->fill_result;
  f->append = append;
  f->deadline_ms = r->deadline_ms;
  f->timed_out = &r->timed_out;
  // Preset to failure, so a fill that ends without writing a result is not taken for data.
  r->fill_result = -1;
  if (!append) r->scanned = 0;
  task_push(fill_block_step, f);
}

// Feeds new bytes to the two end-of-head matchers; true once the head ends.
bool head_complete(HeadRequest* r, const char* p, int32_t n) {
  static const char crlf[] = "\r\n\r\n";
  for (int32_t i = 0; i < n; ++i) {
    char c = p[i];
    if (c == crlf[r->crlf_match]) {
      if (++r->crlf_match == 4) return true;
    } else {
      // A CR that breaks the match may itself begin the ending, so it counts as 1.
      r->crlf_match = (c == '\r') ? 1 : 0;
    }
    if (c == '\n') {
      if (++r->lf_match == 2) return true;
    } else {
      r->lf_match = 0;
    }
  }
  return false;
}

}  // namespace

int32_t read_head_step(BrowserWindow* window, int32_t state, void** data) {
  auto* r = static_cast<HeadRequest*>(*data);
  switch (state) {
    case STEP_START:
      if (!r->first) {
        *r->result = -1;
        return STEP_DONE;
      }
      r->filling = r->first;
      r->crlf_match = r->lf_match = 0;
      r->total = 0;
      r->timed_out = false;
      {
        int seconds = prefs.socket_connect_timeout > 0 ? prefs.socket_connect_timeout : 120;
        // One deadline covers all the fills: with no preference set, 120 s gives 240000 ms.
        r->deadline_ms = net_clock_ms() + int64_t(seconds) * 1000 * HEAD_TIME_FACTOR;
      }
      push_fill(r, false);
      return 3;
    case 3: {
      NetBuffer* b = r->filling;
      *r->result = r->fill_result;
      if (r->timed_out) {
        *r->result = HEAD_TIMED_OUT;
        return STEP_DONE;
      }
      if (b == r->first && has_high_bit_bytes(b)) return STEP_DONE;
      if (r->fill_result <= 0) {
        // A later block that received nothing is unlinked, leaving filling on the block before it.
        if (b != r->first && b->end == 0) {
          NetBuffer* prev = r->first;
          while (prev->next && prev->next != b) prev = prev->next;
          prev->next = b->next;
          delete b;
          r->filling = prev;
        }
        return STEP_DONE;
      }
      // A response that does not start with a status line has no head to
      // wait for (HTTP/0.9): its bytes are all body.
      if (b == r->first && b->end >= 5 && !str_starts_with_nocase(std::string_view(b->data, 5), "HTTP/"))
        return STEP_DONE;
      {
        int32_t from = r->scanned > b->read ? r->scanned : b->read;
        int32_t fresh = b->end - from;
        r->scanned = b->end;
        // Counts whole fills: a 200-byte head arriving with 100 body bytes gives 300.
        r->total += fresh;
        if (head_complete(r, b->data + from, fresh)) {
          *r->result = r->total;
          return STEP_DONE;
        }
      }
      // Tested after the matcher, so a head completed by the fill that crosses the limit still
      // counts.
      if (r->total >= RESPONSE_HEAD_MAX) {
        *r->result = HEAD_TOO_LONG;
        return STEP_DONE;
      }
      if (b->end < NET_BLOCK_SIZE) {
        push_fill(r, true);
        return 3;
      }
      NetBuffer* next = net_buffer_new(b->socket);
      if (!next) {
        report_error(window, TXT_NO_MEMORY_TASK);
        *r->result = -1;
        return STEP_DONE;
      }
      next->next = b->next;
      b->next = next;
      r->filling = next;
      push_fill(r, false);
      return 3;
    }
    case STEP_ABORT:
    default:
      *r->result = -1;
      return STEP_DONE;
  }
}

