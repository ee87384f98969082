// The TLS toolkit's runtime floor in one include: memory hooks, locks, the error queue and its
// texts, library start-up, pointer stacks, hash tables, extra data, byte buffers and I/O objects.
#pragma once

#include "common/bio/bio.h"
#include "common/buffer/buf_mem.h"
#include "common/err/err.h"
#include "common/ex_data/ex_data.h"
#include "common/lhash/lhash.h"
#include "common/lib/lib.h"
#include "common/mem/mem.h"
#include "common/os/lock/lock.h"
#include "common/sio/sio.h"
#include "common/stack/ptr_stack.h"
