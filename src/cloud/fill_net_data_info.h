// The file info of a list of query records, fast (sign values only) or full, through the
// file-info computation.
#pragma once

#include <cstdint>

#include "fileinfo/izq_get_file_detected_info.h"
#include "fileinfo/izqbw_emerg_check.h"
#include "zqbw/izqfile.h"
#include "zqbw/net_detect.h"

// threshold 0xFFFFFFFF: no limit, every file gets a full query.
constexpr uint32_t kFullQueryThresholdNone = 0xFFFFFFFF;

// Writes every outcome into the records; returns 1.
int FillNetDataInfo(NetDetectData* const* records, uint32_t count, IZQGetFileDetectedInfo* computation,
                    const volatile uint8_t* stopFlag, uint32_t maxCalcMd5, uint32_t maxCalcPeMd5,
                    uint32_t sizeThreshold, uint32_t minAddFileInfo, uint8_t forceFullMd5, IZQfileCreator* fileCreator,
                    IZQBWEmergCheck* fallback, uint8_t honourPackageFlag);
