// The memory helpers (util/memory.cpp: heap wrappers, row fills, the
// aligned-offset allocator), exported and declared once in the public header;
// the Gabor extractor takes its response records from NAlloc and NFree. This header is where a neighbour states that it
// depends on them.
#pragma once

#include "qmfv.h"
