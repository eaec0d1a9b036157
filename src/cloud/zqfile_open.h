// The one routine that opens the file of a host's file item: its own stream, else a new stream
// from the creator opened on its path.
#pragma once

#include "platform/ref_ptr.h"
#include "zqbw/izqfile.h"
#include "zqbw/net_detect.h"

// NULL when there is no item, no file, or no path and creator to open one. inverted: the stream
// opened from the path is read back through the byte-inverting wrapper (sample copies).
ZRefPtr<IZQFile> DoGetZQFile(const NetDetectFileItem* item, IZQfileCreator* creator, bool inverted);
