// The rules that turn a configuration document into values, shared by the local file and the
// server document. The caller holds the configuration lock.
#pragma once

#include <tinyxml.h>

#include <cstdint>

#include "config/cfg_values.h"

enum class CfgSource : uint8_t { kLocalFile, kServer };

// Applies, in this order: basecfg, baseurl, backupurl, interval, validtime, sizectrl,
// limitedquery, limitedzqsquery, usenamecache, nolimitupload, scanctl, emergquery, whitezqg, and
// for a server document closecloud. A missing section or key leaves its value alone. File names
// are stored bare (BuildPaths joins them); a name that could leave the data folder is refused.
void ApplyCfgSections(const TiXmlElement* root, ZCfgValues& values, uint32_t bucket, CfgSource source);

// True for a bare file name that stays inside its folder: not empty, no separator of either
// kind, no "..".
bool IsSafeCfgFileName(WStringView name);
