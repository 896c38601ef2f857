/*
 * Carries a load's bytes from a PumpSource into a Stream as a resumable task step. The start state
 * chooses the Stream, puts line-end conversion in front of it for text, and pushes either the
 * Stream's prepare step or the first fill. State 2 then runs each time a pushed step has finished
 * and left its outcome in step_result. It hands the chain's blocks on and reads again until the
 * data ends, the Stream stops it or an error comes.
 */
#include "load/pump.h"

#include <algorithm>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/task.h"
#include "load/convert.h"
#include "load/mime_types.h"
#include "load/net_to_text.h"
#include "load/protocol.h"
#include "load/request.h"
#include "load/stream.h"
#include "resources/strings.h"

PumpRequest::~PumpRequest() { net_buffer_free(chain); }

namespace {
constexpr int PUMP_READS_PER_STEP = 16;
}

int32_t pump_to_stream_step(BrowserWindow* window, int32_t state, void** data) {
  auto* r = static_cast<PumpRequest*>(*data);
  switch (state) {
    case STEP_START: {
      r->stream = choose_converter(window, r->input_format, r->request);
      if (!r->stream) {
        *r->result = LOAD_NO_CONVERTER;
        return STEP_DONE;
      }
      if (!(r->request->flags & REQ_RAW) && encoding_is_text(r->request->encoding)) {
        Stream* wrapped = wrap_net_to_text(r->stream);
        if (!wrapped) {
          stream_abort(r->stream, 0);
          r->stream = nullptr;
          *r->result = LOAD_NO_MEMORY;
          return STEP_DONE;
        }
        r->stream = wrapped;
      }
      set_receive_status(window, r->stream, r->request);
      r->total = 0;
      r->chain = net_buffer_new(r->socket);
      if (!r->chain) {
        stream_abort(r->stream, 0);
        r->stream = nullptr;
        report_error(window, TXT_NO_MEMORY_TASK);
        *r->result = LOAD_NO_MEMORY;
        return STEP_DONE;
      }
      // Preset to failure, so a pushed step that ends without storing a result aborts the load.
      r->step_result = -1;
      // With a prepare step pushed, no fill is pushed yet. A positive result, such as the 1 stored
      // by ntt_prepare, enters state 2 with an empty chain; the block loop finds nothing and
      // reading starts from there.
      if (!stream_push_prepare(r->stream, r->request, &r->step_result)) {
        r->source->push_fill(r->chain, &r->step_result, FILL_MANY_BLOCKS);
      }
      return 2;
    }
    case 2: {
      int32_t n = r->step_result;
      bool more = false;
      int rounds = 0;
    next_piece:
      if (n < 0) {
        stream_abort(r->stream, 0);
        // Cleared after each end or abort, so a later STEP_ABORT does not touch a finished Stream.
        r->stream = nullptr;
        *r->result = -1;
      } else if (n > 0) {
        more = true;
        for (NetBuffer* b = r->chain; b; b = b->next) {
          int32_t count = b->unread();
          if (count <= 0) continue;
          r->total += count;
          if (r->request->expected_length > 0 && window) progress_advance(window, int(std::min<int64_t>(r->total, INT32_MAX)));
          // A 0 from the Stream means it wants no more: the rest of the chain is dropped, but the
          // load still ends as LOAD_DONE.
          if (stream_put_block(r->stream, b->data + b->read, count) == 0) {
            more = false;
            break;
          }
          // With 5000 expected, blocks of 4096 and 904 bytes bring the total to 5000 and end the
          // load without waiting for the source to report its end. Blocks left in this chain are
          // still handed on.
          if (r->request->expected_length > 0 && r->total >= r->request->expected_length) more = false;
        }
        // The head block is kept and emptied for the next fill; only the blocks behind it are
        // freed.
        net_buffer_free(r->chain->next);
        r->chain->next = nullptr;
        r->chain->read = r->chain->end = 0;
        if (!more) {
          stream_end(r->stream);
          r->stream = nullptr;
          *r->result = LOAD_DONE;
        }
      } else {
        stream_end(r->stream);
        r->stream = nullptr;
        *r->result = LOAD_DONE;
      }
      if (more) {
        // While data is there, read on within this step.
        if (++rounds < PUMP_READS_PER_STEP) {
          int32_t got = r->source->fill_now(r->chain, FILL_MANY_BLOCKS);
          if (got != NET_WOULD_BLOCK) {
            n = got;
            // The end and error branches leave this flag alone; left true, it would cause another
            // read after the Stream is gone.
            more = false;
            goto next_piece;
          }
        }
        r->step_result = -1;
        r->source->push_fill(r->chain, &r->step_result, FILL_MANY_BLOCKS);
        return 2;
      }
      net_buffer_free(r->chain);
      r->chain = nullptr;
      return STEP_DONE;
    }
    case STEP_ABORT:
    default:
      // The Stream may already be null here, and so may the chain, which net_buffer_free accepts.
      if (r->stream) stream_abort(r->stream, LOAD_ABORT);
      r->stream = nullptr;
      net_buffer_free(r->chain);
      r->chain = nullptr;
      *r->result = -1;
      return STEP_DONE;
  }
}

