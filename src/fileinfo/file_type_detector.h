// ZQFileTypeDetectorImpl, the file-type recogniser behind IZQFileTypeDetector.
#pragma once

#include "fileinfo/izq_file_type_detector.h"
#include "zqbw/base.h"

// The creator of CreateHelperObject (class id CLSID_ZQFileTypeDetector): a new recogniser asked
// for iid.
HRESULT CreateFileTypeDetector(REFIID iid, void** out);
