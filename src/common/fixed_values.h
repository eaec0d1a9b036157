// Values the deployment fixes once, so that every writer, reader and test peer agrees. Where a
// value is also a configuration setting, this is its default.
#pragma once

#include <cstdint>

#include "zqbw/base.h"
#include "zqbw/izqbw_extern_query.h"   // IID_IZQBWExternQuery, fixed with its interface
#include "zqbw/izqbw_net_proxy_cfg.h"  // IID_IZQBWNetProxyCfg, likewise

// Scrambler of cloud requests and answers.
constexpr uint64_t kScrambleMultiplier = 0x5851F42D4C957F2DULL;
constexpr uint64_t kScrambleAddend = 0x3039;
constexpr unsigned kScrambleShift = 40;

// Content tag that a genuine cloud answer carries in its headers.
constexpr uint32_t kResponseContentTag = 0x7A3C91E5;

// Keys. These are settings with these defaults; they are never logged.
constexpr char kDefaultRequestKey[] = "Zq7mB2xR9pL4tW6n";             // 16 characters
constexpr char kZqsReplyKey[] = "r8Kd3Vn0Qs5Hy1Jc";                   // 16 characters
constexpr char kNameServiceReplyKey[] = "n5Gz8Lq2Wm7Xc4Rv1Tb6Hk9Pd";  // 25 bytes
constexpr char kPreventQueryCheck[] = "p3Fw9Ns6Ld2Qx8Za";             // 16 characters
constexpr char kDatabaseKey[] = "k4Rt8Mz1Qw6Vy";                      // 13 characters

// The module's file version, as its version resource would give it.
constexpr char16_t kModuleFileVersion[] = u"2, 0, 1, 5";

// Default endpoints: nothing unconfigured reaches outside this machine.
constexpr char kDefaultHostSuffix[] = ".zqbw.invalid";
constexpr char kBackupAddress1[] = "127.0.0.2";
constexpr char kBackupAddress2[] = "127.0.0.3";

// Ids the design leaves open, fixed once here.
constexpr GUID CLSID_ZNSQueryerImpl = MakeGuid("6B1E2F4A-8C3D-4E5F-9A0B-1C2D3E4F5A6B");
