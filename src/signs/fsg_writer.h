// Turning the builder's tables into an fsg file: the two headers with the CRC, then the file on a
// stream and/or a loaded in-memory image.
#pragma once

#include "signs/fsg_format.h"
#include "zqbw/izfsg_reader.h"
#include "zqbw/izqfile.h"

// E_FAIL unless the descriptor has 65536 buckets and as many sign ids as entries.
HRESULT BuildFsgHeaders(const FsgTableDescriptor& descriptor, FsgFileHeader* header, FsgSectionHeader* section);
// Writes header, section header, bucket table, entries and sign ids. A write that fails or writes
// fewer bytes than asked fails the whole write.
HRESULT WriteFsgImage(IZQFile* stream, const FsgTableDescriptor& descriptor, const FsgFileHeader& header,
                      const FsgSectionHeader& section);
// The same bytes as one image, verified and loaded into a new reader (one reference).
HRESULT BuildFsgImage(const FsgTableDescriptor& descriptor, const FsgFileHeader& header,
                      const FsgSectionHeader& section, IZFsgReader** out);
// Headers, then the image when imageOut is given, then the stream when given; E_FAIL with neither.
HRESULT WriteFsgFile(IZQFile* stream, const FsgTableDescriptor& descriptor, IZFsgReader** imageOut);
