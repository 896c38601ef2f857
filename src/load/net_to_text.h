#pragma once
// Line-end normalisation in front of a Stream: every CR LF, lone LF and
// lone CR reaches the wrapped Stream as one CR.
#include "load/stream.h"

// A NetToText Stream passing on to `next`, with next's progress texts;
// null when `next` is null. Its end and abort pass on, then free it.
Stream* wrap_net_to_text(Stream* next);
